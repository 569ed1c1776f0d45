// Clocks and their timers. A clock is a hashed wheel: arming and disarming cost the same however
// many timers there are, and a timer fires on the first tick at or after its time.
#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "zem/Machine.h"
#include "zem/SafeList.h"

namespace Zem {

class ActivityManager;
class Timer;

using Nanoseconds = std::chrono::nanoseconds;

constexpr Seconds endOfTime = std::numeric_limits<Seconds>::infinity();

// Belongs to the activity manager that is current when it is made, and must not outlive it.
class Clock : public PtrInterface, ListNode {
public:
  // One turn of the wheel is `slots` ticks. Later deadlines wait in their slot for their turn.
  Clock(Nanoseconds tick, U32 slots);
  ~Clock() override;

private:
  friend class ActivityManager;
  friend class Timer;

  using Tick = std::int64_t;

  Tick tickOf(Seconds time) const;
  SafeList& slotFor(Seconds time) const;
  std::optional<Tick> nextTick() const;
  std::optional<Nanoseconds> nextWake() const;
  void collectExpired(Nanoseconds now);

  ActivityManager& manager_;
  Nanoseconds tick_;
  Tick lastTick_;
  mutable std::vector<SafeList> slots_;
  // A bit for each slot that was used since its last visit; the next wake-up is found here.
  mutable std::vector<U64> used_;
};

// One-shot and absolute. Dropping it cancels it, inside its own handler too.
class Timer : ListNode {
public:
  // A timer with an owner stays silent while that machine does.
  Timer(Machine* owner, Ptr<Clock const> clock, std::function<void()> onTime);
  explicit Timer(std::function<void()> onTime);
  Timer(Timer const&) = delete;
  Timer& operator=(Timer const&) = delete;
  ~Timer() { moveTo(nullptr); }

  // endOfTime while disarmed, which a timer is again by the time that it fires.
  Seconds timeMin() const { return timeMin_; }
  bool armed() const { return list_ != nullptr; }

  // A time that has come fires after the running handler and before the next socket is read, in
  // the order of arming; arming it for now once more keeps its place. endOfTime disarms.
  void timeMinIs(Seconds time);

private:
  friend class ActivityManager;
  friend class Clock;

  void moveTo(SafeList* list);
  void fire();

  Machine* owner_;
  Ptr<Clock const> clock_;
  std::function<void()> onTime_;
  SafeList* list_ = nullptr;
  Seconds timeMin_ = endOfTime;
};

} // namespace Zem
