/*
 * Keeps armed timers in an array heap whose nodes and timers point at each other, so that any
 * timer can be moved or taken out by its own index.
 */
#include "tickdu/core/TimerQueue.h"

#include <algorithm>
#include <utility>

namespace Tickdu {

// Node 1 has children 5 to 8, and (8 - 1) / 4 leads back to 1.
constexpr std::size_t fanOut = 4;

void TimerQueue::Timer::arm(Time due) {
  if (index_ == unarmed) {
    index_ = queue_.heap_.size();
    queue_.heap_.emplace_back();
  }
  queue_.settle(index_, {due, this});
}

void TimerQueue::Timer::disarm() {
  if (index_ == unarmed) {
    return;
  }
  auto const hole = std::exchange(index_, unarmed);
  auto const last = queue_.heap_.back();
  queue_.heap_.pop_back();
  // The last node fills the hole, unless it was the one disarmed. It may come from another branch,
  // so settle tries upwards as well as downwards.
  if (last.timer != this) {
    queue_.settle(hole, last);
  }
}

void TimerQueue::settle(std::size_t hole, Node node) {
  while (hole > 0 && node.due < heap_[(hole - 1) / fanOut].due) {
    auto const parent = (hole - 1) / fanOut;
    place(std::exchange(hole, parent), heap_[parent]);
  }
  while (hole * fanOut + 1 < heap_.size()) {
    auto const child = earliestChild(hole);
    if (node.due <= heap_[child].due) {
      break;
    }
    place(std::exchange(hole, child), heap_[child]);
  }
  place(hole, node);
}

std::size_t TimerQueue::earliestChild(std::size_t parent) const {
  auto best = parent * fanOut + 1;
  auto const end = std::min(best + fanOut, heap_.size());
  for (auto child = best + 1; child < end; ++child) {
    best = heap_[child].due < heap_[best].due ? child : best;
  }
  return best;
}

void TimerQueue::place(std::size_t index, Node node) {
  heap_[index] = node;
  node.timer->index_ = index;
}

} // namespace Tickdu
