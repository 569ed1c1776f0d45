// The coarse clock that thousands of machines share for their timers. Timers of one tick fire in
// the order in which they were armed.
#pragma once

#include "zem/Activity.h"

namespace Tumo {

class TimerWheel : public Zem::Clock {
public:
  TimerWheel(U32 tickMsecs, U32 initialMaxTicks)
      : Clock(std::chrono::milliseconds(tickMsecs), initialMaxTicks) {}
};

} // namespace Tumo
