// The activity loop: the one thread on which every handler runs, driven by timers and by
// descriptors. `main` makes one on the system's time; a test makes one on a time of its own.
#pragma once

#include <functional>
#include <unordered_map>

#include "zem/Clock.h"
#include "zem/Descriptor.h"

namespace Zem {

class TimeSource {
public:
  virtual ~TimeSource() = default;
  virtual Nanoseconds monotonic() const = 0;
  virtual Nanoseconds utc() const = 0;
};

TimeSource const& systemTime();

// Monotonic: for deadlines.
Seconds now();
// The wall clock: for records that people read.
Seconds utcNow();

// Watches a descriptor that somebody else owns and keeps open for longer. Level-triggered, so a
// handler may read as little as it likes.
class FileDescriptor {
public:
  FileDescriptor(int descriptor, std::function<void()> onReadable);
  FileDescriptor(FileDescriptor const&) = delete;
  FileDescriptor& operator=(FileDescriptor const&) = delete;
  ~FileDescriptor();

private:
  friend class ActivityManager;

  ActivityManager& manager_;
  int descriptor_;
  std::function<void()> onReadable_;
};

// The current one from its construction to its destruction.
class ActivityManager {
public:
  explicit ActivityManager(TimeSource const& time = systemTime());
  ActivityManager(ActivityManager const&) = delete;
  ActivityManager& operator=(ActivityManager const&) = delete;
  ~ActivityManager();

  TimeSource const& time() const { return time_; }

  // Ticks every millisecond.
  Ptr<Clock> const& clock() const { return clock_; }

  // When a timer may next be due; none while no timer is armed.
  std::optional<Nanoseconds> nextWake() const;

  // Fires the timers whose time has come, and those that they arm for now.
  void runTimers();

  // Waits for the next event, for at most `limit`, and runs every handler that is ready.
  void runOnce(Seconds limit = endOfTime);

private:
  friend class Clock;
  friend class FileDescriptor;
  friend class Timer;

  void runDue();
  int waitMilliseconds(Seconds limit) const;

  TimeSource const& time_;
  ActivityManager* outer_;
  Descriptor epoll_;
  std::unordered_map<int, FileDescriptor*> descriptors_;
  SafeList due_;
  SafeList clocks_;
  Ptr<Clock> clock_;
};

ActivityManager& activityManager();

// Runs a copy of the handler, which may therefore destroy the original, and logs what it throws.
void runHandler(std::string_view source, std::function<void()> const& handler);

} // namespace Zem
