/*
 * Drives the loop: runOnce sleeps in epoll until a descriptor is readable or a timer may be due,
 * fires the due timers, then runs the handlers of ready descriptors. Clocks move expired timers to
 * the shared list due_, and runDue empties it, after each descriptor handler too. Descriptors,
 * clocks and ownerless timers bind to the current manager when they are made, so one must exist
 * before them.
 */
#include "zem/Activity.h"

#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "zem/Error.h"
#include "zem/Log.h"

namespace Zem {
namespace {

using namespace std::chrono_literals;

// Managers nest: each remembers the one before it in outer_ and restores it, so they must be
// destroyed in reverse order of construction.
ActivityManager* current = nullptr;

struct SystemTime final : TimeSource {
  Nanoseconds monotonic() const override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
  Nanoseconds utc() const override { return std::chrono::system_clock::now().time_since_epoch(); }
};

TimeSource const& currentTime() {
  // Without a manager the system's time serves, so now() and utcNow() work before one exists.
  return current != nullptr ? current->time() : systemTime();
}

Seconds toSeconds(Nanoseconds time) {
  return std::chrono::duration<Seconds>(time).count();
}

int checked(int result, char const* call) {
  if (result < 0) {
    throw std::system_error(errno, std::generic_category(), call);
  }
  return result;
}

} // namespace

TimeSource const& systemTime() {
  static SystemTime const time;
  return time;
}

Seconds now() {
  return toSeconds(currentTime().monotonic());
}

Seconds utcNow() {
  return toSeconds(currentTime().utc());
}

ActivityManager& activityManager() {
  ZEM_ASSERT(current != nullptr);
  return *current;
}

void runHandler(std::string_view source, std::function<void()> const& handler) {
  try {
    std::function<void()>{handler}();
  } catch (std::exception const& error) {
    logHandlerException(source, error);
  }
}

FileDescriptor::FileDescriptor(int descriptor, std::function<void()> onReadable)
    : manager_(activityManager()), descriptor_(descriptor), onReadable_(std::move(onReadable)) {
  // Registration comes before the map entry, so a failure throws and leaves no pointer behind.
  // epoll refuses a second watch on the same descriptor.
  epoll_event event{.events = EPOLLIN, .data = {.fd = descriptor}};
  checked(epoll_ctl(manager_.epoll_.get(), EPOLL_CTL_ADD, descriptor, &event), "epoll_ctl");
  manager_.descriptors_[descriptor] = this;
}

FileDescriptor::~FileDescriptor() {
  epoll_ctl(manager_.epoll_.get(), EPOLL_CTL_DEL, descriptor_, nullptr);
  manager_.descriptors_.erase(descriptor_);
}

ActivityManager::ActivityManager(TimeSource const& time)
    : time_(time), outer_(current), epoll_(checked(epoll_create1(EPOLL_CLOEXEC), "epoll_create1")) {
  // This must precede the clock, whose constructor looks up the current manager.
  current = this;
  clock_ = make<Clock>(1ms, 4096U);
}

ActivityManager::~ActivityManager() {
  current = outer_;
}

std::optional<Nanoseconds> ActivityManager::nextWake() const {
  if (!due_.empty()) {
    return time_.monotonic();
  }
  std::optional<Nanoseconds> earliest;
  SafeList::Walk walk(clocks_);
  while (auto const* const clock = static_cast<Clock const*>(walk.step())) {
    if (auto const wake = clock->nextWake()) {
      earliest = std::min(*wake, earliest.value_or(*wake));
    }
  }
  return earliest;
}

void ActivityManager::runTimers() {
  Nanoseconds const time = time_.monotonic();
  // All clocks are collected before any handler runs, so handlers never run in the middle of this
  // walk.
  SafeList::Walk walk(clocks_);
  while (auto* const clock = static_cast<Clock*>(walk.step())) {
    clock->collectExpired(time);
  }
  runDue();
}

void ActivityManager::runDue() {
  // The front is read anew each time because a handler may arm or drop other timers. fire() takes
  // its timer off the list, which lets the loop end.
  while (!due_.empty()) {
    static_cast<Timer*>(due_.front())->fire();
  }
}

int ActivityManager::waitMilliseconds(Seconds limit) const {
  if (auto const wake = nextWake()) {
    limit = std::min(limit, toSeconds(*wake - time_.monotonic()));
  }
  constexpr Seconds longestWait = 3600;
  // Rounding up turns 0.4 ms into 1, where 0 would poll without sleeping until the deadline. A
  // past deadline gives 0, and an endless limit becomes one hour, after which runOnce may return
  // with nothing done.
  return int(std::ceil(std::clamp(limit, 0.0, longestWait) * 1000));
}

void ActivityManager::runOnce(Seconds limit) {
  std::array<epoll_event, 64> events{};
  // A failed or interrupted wait returns -1, which skips the descriptor loop but still runs the
  // timers. Beyond 64 events, the rest are reported by a later call.
  int const ready = epoll_wait(epoll_.get(), events.data(), events.size(), waitMilliseconds(limit));
  runTimers();
  for (int i = 0; i < ready; ++i) {
    // An earlier handler may have dropped this watch.
    auto const found = descriptors_.find(events[std::size_t(i)].data.fd);
    if (found != descriptors_.end()) {
      runHandler("a descriptor", found->second->onReadable_);
      runDue();
    }
  }
}

} // namespace Zem
