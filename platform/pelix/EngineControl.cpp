#include "pelix/EngineControl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/core.h>

namespace Pelix::EngineControl {
namespace {

bool isOurs(uid_t user) {
  return user == 0 || user == geteuid();
}

// Nothing if the file could be another user's word: one that others may write, or that a user
// other than root and ours has put there.
std::optional<std::istringstream> readPidFile() {
  Zem::Descriptor const file(open(pidFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      !isOurs(status.st_uid) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  std::string text(4096, '\0');
  ssize_t const length = read(file.get(), text.data(), text.size());
  text.resize(std::max<ssize_t>(length, 0));
  return std::istringstream(text);
}

// The name and state from /proc/<pid>/stat. The name may hold anything, a ')' included.
bool isLiveEngine(pid_t pid) {
  std::ifstream file(fmt::format("/proc/{}/stat", pid));
  std::string stat;
  std::getline(file, stat);
  auto const open = stat.find('(');
  auto const close = stat.rfind(") ");
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return false;
  }
  // A process that has died keeps its name until its parent reaps it.
  char const state = close + 2 < stat.size() ? stat[close + 2] : 'X';
  return stat.substr(open + 1, close - open - 1) == processName && state != 'Z' && state != 'X';
}

// Both its real and its effective user.
bool runsAsUs(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Uid:")) {
      uid_t real = 0;
      uid_t effective = 0;
      return static_cast<bool>(std::istringstream(line.substr(4)) >> real >> effective) &&
             isOurs(real) && isOurs(effective);
    }
  }
  return false;
}

bool hasExited(Zem::Descriptor const& process) {
  pollfd ready{.fd = process.get(), .events = POLLIN};
  return poll(&ready, 1, 0) != 0;
}

} // namespace

std::optional<EngineProcess> EngineProcess::recorded() {
  auto file = readPidFile();
  pid_t pid = 0;
  if (!file || !(*file >> pid) || pid <= 0) {
    return std::nullopt;
  }
  return of(pid);
}

// The descriptor is taken first: if the process is still the same one after the checks, the
// checks were of it.
std::optional<EngineProcess> EngineProcess::of(pid_t pid) {
  Zem::Descriptor process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!process || !isLiveEngine(pid) || !runsAsUs(pid) || hasExited(process)) {
    return std::nullopt;
  }
  return EngineProcess(pid, std::move(process));
}

std::optional<U32> EngineProcess::portIn(ino_t netNs) const {
  auto file = readPidFile();
  pid_t pid = 0;
  if (!file || !(*file >> pid) || pid != pid_) {
    return std::nullopt;
  }
  U32 port = 0;
  ino_t identity = 0;
  bool listed = false;
  while (*file >> port >> identity) {
    if (identity == netNs) {
      return port;
    }
    listed = true;
  }
  // An engine of a release that lists no ports holds its pid as its port, in every namespace.
  return listed ? std::nullopt : std::optional(static_cast<U32>(pid_));
}

bool EngineProcess::kill() const {
  return syscall(SYS_pidfd_send_signal, process_.get(), SIGKILL, nullptr, 0) == 0;
}

} // namespace Pelix::EngineControl
