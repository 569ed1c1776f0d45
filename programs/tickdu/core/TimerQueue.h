// Exact timers in a four-ary heap. A timer is embedded in what it times and leaves the queue when
// it is destroyed; moving one allocates nothing.
#pragma once

#include <vector>

#include "tickdu/core/Environment.h"

namespace Tickdu {

class TimerQueue {
public:
  class Timer {
  public:
    explicit Timer(TimerQueue& queue) : queue_(queue) {}
    Timer(Timer const&) = delete;
    Timer& operator=(Timer const&) = delete;
    ~Timer() { disarm(); }

    Time due() const { return index_ == unarmed ? never : queue_.heap_[index_].due; }
    void arm(Time due);
    void disarm();

  private:
    friend TimerQueue;
    static constexpr std::size_t unarmed = -1;

    TimerQueue& queue_;
    std::size_t index_ = unarmed;
  };

  Time earliest() const { return heap_.empty() ? never : heap_.front().due; }

  // The earliest timer, if its time has come. It stays armed until it is moved or disarmed.
  Timer* firstDue(Time now) const { return earliest() <= now ? heap_.front().timer : nullptr; }

private:
  struct Node {
    Time due;
    Timer* timer;
  };

  void settle(std::size_t hole, Node node);
  std::size_t earliestChild(std::size_t parent) const;
  void place(std::size_t index, Node node);

  std::vector<Node> heap_;
};

} // namespace Tickdu
