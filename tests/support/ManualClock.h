// An activity loop whose time moves only when the test says so. Declare it before everything that
// has a timer.
#pragma once

#include <algorithm>

#include "zem/Activity.h"

namespace Testing {

class ManualClock final : public Zem::TimeSource {
public:
  Zem::Nanoseconds monotonic() const override { return now_; }
  Zem::Nanoseconds utc() const override { return std::chrono::seconds(1'700'000'000) + now_; }

  // Runs what is due now.
  void settle() {
    do {
      loop_.runTimers();
    } while (readOne_ && readOne_());
  }

  // Stands in for the loop's descriptors: it handles one readable socket, or returns false.
  void readerIs(std::function<bool()> readOne) { readOne_ = std::move(readOne); }

  // Stops at every timer on the way, so that each handler sees its own time.
  void advance(Zem::Nanoseconds duration) {
    Zem::Nanoseconds const end = now_ + duration;
    settle();
    while (now_ < end) {
      now_ = std::clamp(loop_.nextWake().value_or(end), now_, end);
      settle();
    }
  }

private:
  Zem::Nanoseconds now_ = std::chrono::seconds(1000);
  Zem::ActivityManager loop_{*this};
  std::function<bool()> readOne_;
};

} // namespace Testing
