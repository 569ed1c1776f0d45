#include "pelix/EngineControl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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

sockaddr_nl addressOf(Zem::Descriptor const& socket) {
  sockaddr_nl address{};
  socklen_t length = sizeof address;
  getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

bool connectTo(Zem::Descriptor const& socket, sockaddr_nl const& peer) {
  return connect(socket.get(), reinterpret_cast<sockaddr const*>(&peer), sizeof peer) == 0;
}

// The errno, or 0.
int knock(std::array<int, 2> const& descriptors) {
  Zem::Descriptor const sender(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un door{.sun_family = AF_UNIX};
  std::strncpy(door.sun_path, doorPath, sizeof door.sun_path - 1);
  alignas(cmsghdr) std::array<U8, CMSG_SPACE(sizeof descriptors)> control{};
  U8 nothing = 0;
  iovec data{&nothing, sizeof nothing};
  msghdr message{.msg_name = &door,
                 .msg_namelen = sizeof door,
                 .msg_iov = &data,
                 .msg_iovlen = 1,
                 .msg_control = control.data(),
                 .msg_controllen = control.size()};
  cmsghdr* const header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof descriptors);
  std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof descriptors);
  return sender && sendmsg(sender.get(), &message, 0) >= 0 ? 0 : errno;
}

// The door's word on the socket pair; nothing if it stays silent.
std::optional<int> answerOn(Zem::Descriptor const& lifeline, int patienceMilliseconds) {
  pollfd answer{.fd = lifeline.get(), .events = POLLIN};
  int result = 0;
  if (poll(&answer, 1, patienceMilliseconds) <= 0 ||
      recv(lifeline.get(), &result, sizeof result, MSG_DONTWAIT) != sizeof result) {
    return std::nullopt;
  }
  return result;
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

EngineProcess::Reached EngineProcess::reach(Zem::Descriptor const& own, Zem::Descriptor twin,
                                            ino_t netNs, int patienceMilliseconds) const {
  sockaddr_nl const unbound{.nl_family = AF_NETLINK};
  std::array<int, 2> ends{-1, -1};
  if (!twin || bind(twin.get(), reinterpret_cast<sockaddr const*>(&unbound), sizeof unbound) != 0 ||
      !connectTo(own, addressOf(twin)) || !connectTo(twin, addressOf(own)) ||
      socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    return {.error = errno};
  }
  Reached reached{.port = addressOf(twin).nl_pid, .lifeline = Zem::Descriptor(ends[0])};
  Zem::Descriptor const theirs(ends[1]);
  int const error = knock({twin.get(), theirs.get()});
  if (error == ENOENT || error == ECONNREFUSED) {
    auto const port = portIn(netNs);
    if (!port) {
      return {.error = ENOENT};
    }
    sockaddr_nl const engine{.nl_family = AF_NETLINK, .nl_pid = *port};
    return {.port = *port, .error = connectTo(own, engine) ? 0 : errno};
  }
  if (error != 0) {
    return {.error = error};
  }
  reached.error = answerOn(reached.lifeline, patienceMilliseconds).value_or(ETIMEDOUT);
  return reached;
}

bool EngineProcess::kill() const {
  return syscall(SYS_pidfd_send_signal, process_.get(), SIGKILL, nullptr, 0) == 0;
}

} // namespace Pelix::EngineControl
