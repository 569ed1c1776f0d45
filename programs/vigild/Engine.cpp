/*
 * Keeps a connection to a separate packet engine process, adopting the one on record or else
 * spawning one. A pidfd tells when that process ends, and requests go out on a netlink socket, one
 * at a time, each waiting for the answer with its sequence number. The process has to be watched
 * before the socket is opened, because the socket is set up for the watched pid. An engine that
 * does not answer is killed, and its end is then handled like any other exit.
 */
#include "vigild/Engine.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "pelix/Namespace.h"
#include "pelix/Netlink.h"
#include "vigild/Messages.h"

namespace Vigild {
namespace {

namespace Control = Pelix::EngineControl;

// How long a spawned engine may take to put itself on record.
constexpr Zem::Seconds patience = 10;
// For a request to be taken and answered. An engine reads requests on every turn of its loop, and
// opens a namespace on a thread of its own, so one that takes longer has stopped or frozen.
constexpr int answerSeconds = 5;
constexpr int passCredentials = 1;

[[noreturn]] void fail(int error, std::string_view what) {
  throw std::system_error(error, std::generic_category(), std::string(what));
}

// 0 stands for no engine; it never equals the pid of a spawned child, so start() can compare the
// two directly.
pid_t recordedEngine() {
  auto const engine = Control::EngineProcess::recorded();
  return engine ? engine->pid() : 0;
}

// Not if we may not look, or it has just ended.
bool livesElsewhere(pid_t pid) {
  std::error_code unknown;
  auto const its = std::filesystem::read_symlink(fmt::format("/proc/{}/ns/net", pid), unknown);
  return !unknown && its != std::filesystem::read_symlink("/proc/self/ns/net");
}

std::string lastLineOf(std::filesystem::path const& path) {
  std::ifstream file(path);
  // Stays as it is when the log is empty or cannot be opened.
  std::string last = "it gave no reason";
  for (std::string line; std::getline(file, line);) {
    last = line;
  }
  return last;
}

// Whether the kernel vouches that the engine itself sent the datagram.
bool isFromEngine(msghdr& message, pid_t engine) {
  cmsghdr const* const control = CMSG_FIRSTHDR(&message);
  if (control == nullptr || control->cmsg_level != SOL_SOCKET ||
      control->cmsg_type != SCM_CREDENTIALS) {
    return false;
  }
  ucred sender{};
  std::memcpy(&sender, CMSG_DATA(control), sizeof sender);
  return sender.pid == engine && (sender.uid == 0 || sender.uid == geteuid());
}

} // namespace

// Takes at most one datagram and never blocks. Nothing is returned if none is waiting, or if it
// was cut short, came from another sender or answers another request; such a datagram is dropped,
// and the caller may try again.
std::optional<int> readAnswer(int socket, pid_t engine, U32 sequence) {
  alignas(nlmsghdr) std::array<U8, 1024> buffer;
  iovec data{buffer.data(), buffer.size()};
  alignas(cmsghdr) std::array<U8, CMSG_SPACE(sizeof(ucred))> control{};
  msghdr message{.msg_iov = &data,
                 .msg_iovlen = 1,
                 .msg_control = control.data(),
                 .msg_controllen = control.size()};
  ssize_t const size = recvmsg(socket, &message, MSG_DONTWAIT);
  if (size > 0 && (message.msg_flags & MSG_TRUNC) == 0 && isFromEngine(message, engine)) {
    for (auto const& message : Pelix::NetlinkMessages({buffer.data(), std::size_t(size)})) {
      if (message.seq() == sequence && message.error()) {
        // Netlink carries errors negated: -16 becomes 16, which is EBUSY, and the 0 of an
        // acknowledgement stays 0.
        return -*message.error();
      }
    }
  }
  return std::nullopt;
}

Engine::Engine(std::filesystem::path program, std::filesystem::path log)
    : program_(std::move(program)), log_(std::move(log)) {
  // Taken before connect(), because start() gives this mask to the engine it spawns, whatever the
  // mask of the calling thread is by then.
  sched_getaffinity(0, sizeof cpus_, &cpus_);
  connect();
}

void Engine::connect() {
  if (!find()) {
    start();
  }
}

// The engine's socket and ours take datagrams from each other alone: no other user can fill them.
void Engine::openSocket() {
  socket_ = Zem::Descriptor(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK));
  // Without it a send to an engine that no longer reads could block for good. With it the send
  // fails with EAGAIN after 5 seconds, which require() treats like a missing answer.
  timeval const sendTimeout{.tv_sec = answerSeconds};
  auto const identity = Pelix::namespaceIdentity(Pelix::NamespaceName::defaultNamespace());
  auto const engine = Control::EngineProcess::of(pid_);
  if (!socket_ || !identity ||
      setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout) != 0 ||
      setsockopt(socket_.get(), SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof(int)) != 0) {
    fail(errno, "cannot open a socket to the packet engine");
  }
  Zem::Descriptor twin(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK));
  auto reached = engine ? engine->reach(socket_, std::move(twin), *identity, answerSeconds * 1000)
                        : Control::EngineProcess::Reached{.error = ESRCH};
  // One that has stopped is found out by the first request, and one that has died by its end.
  if (reached.error != 0 && reached.error != ETIMEDOUT && !exited(500)) {
    fail(reached.error, "cannot open a socket to the packet engine");
  }
  lifeline_ = std::move(reached.lifeline);
}

bool Engine::find() {
  auto const engine = Control::EngineProcess::recorded();
  // For pid 0 pidfd_open fails, so no exit watch is set up.
  watch(engine ? engine->pid() : 0);
  if (dead()) {
    return false;
  }
  if (livesElsewhere(pid_)) {
    throw std::runtime_error(fmt::format(
        "the packet engine in {}, process {}, serves another network namespace: end it, or give "
        "this vigild a /run of its own",
        Control::pidFile, pid_));
  }
  openSocket();
  // The counters are not used; the request only proves that the engine answers. One that stays
  // silent is killed inside require(), which is why dead() is asked again below, and connect()
  // then starts another.
  require({Control::Type::getCounters, 0},
          fmt::format("cannot reach the running packet engine, process {}", pid_));
  return !dead();
}

void Engine::start() {
  watch(spawn());
  sched_setaffinity(pid_, sizeof cpus_, &cpus_);
  Zem::Seconds const deadline = Zem::now() + patience;
  while (recordedEngine() != pid_) {
    // The wait of 2 milliseconds also paces the loop, which would otherwise read the record
    // without a pause.
    if (dead() || exited(2)) {
      handleExit();
      // An engine that our predecessor had only just started may have won the race.
      if (find()) {
        return;
      }
      throw std::runtime_error("the packet engine did not start: " + lastLineOf(log_));
    }
    if (Zem::now() > deadline) {
      fail(ETIMEDOUT, "the packet engine did not start");
    }
  }
  openSocket();
}

// In a session of its own and holding none of our descriptors, so that it outlives the terminal
// and whoever reads our output is not kept waiting.
pid_t Engine::spawn() const {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Appending leaves the newest message at the end, where lastLineOf() looks for it; standard
  // error joins the same file below. The actions run in the order they are added, so a relative
  // log path is still resolved before the change to the root directory.
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log_.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0644);
  posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
  posix_spawn_file_actions_addchdir_np(&files, "/");

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The signal mask in fresh attributes is empty, so the engine starts with no signal blocked even
  // if the calling thread blocks some.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  std::string name = Control::processName;
  std::array<char*, 2> const arguments{name.data(), nullptr};
  // The error is the return value; errno is not what tells of it.
  int const error =
      posix_spawn(&pid, program_.c_str(), &files, &attributes, arguments.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  if (error != 0) {
    fail(error, "cannot start " + program_.string());
  }
  return pid;
}

void Engine::watch(pid_t pid) {
  // Goes first, since it watches the old descriptor, which is closed when process_ is assigned.
  exitWatch_.reset();
  pid_ = pid;
  process_ = Zem::Descriptor(int(syscall(SYS_pidfd_open, pid, 0)));
  // A process that has already ended gets no watch.
  if (process_ && !exited(0)) {
    exitWatch_.emplace(process_.get(), [this] { handleExit(); });
  }
}

// A pidfd becomes readable when its process ends. A wait of 0 only looks; a longer one returns as
// soon as the process is gone.
bool Engine::exited(int waitMilliseconds) const {
  pollfd process{.fd = process_.get(), .events = POLLIN};
  return poll(&process, 1, waitMilliseconds) > 0;
}

void Engine::handleExit() {
  // Reaps the engine if it is our child. For one that was adopted the call fails and changes
  // nothing, and WNOHANG keeps it from blocking.
  waitpid(pid_, nullptr, WNOHANG);
  exitWatch_.reset();
}

void Engine::attach(Pelix::NamespaceName const& name) {
  require({Control::Type::attach, 0, name.stringValue()},
          fmt::format("the packet engine cannot serve the network namespace \"{}\"", name));
}

void Engine::detach(Pelix::NamespaceName const& name) {
  require({Control::Type::detach, 0, name.stringValue()},
          fmt::format("the packet engine cannot leave the network namespace \"{}\"", name));
}

void Engine::aggregateIs(U32 master, Pelix::NamespaceName const& name, U32 ifIndex) {
  Request request(Control::Type::setAggregate, 0, name.stringValue());
  request.masterIfIndex = master;
  request.ifIndex = ifIndex;
  require(request, "the packet engine cannot take a link aggregate");
}

void Engine::prune() {
  require({Control::Type::prune, 0}, "the packet engine cannot drop its old namespaces");
}

void Engine::clear() {
  require({Control::Type::clear, 0}, "the packet engine cannot be emptied");
}

// Returning does not mean that the request was carried out: it also returns when the engine was
// dead or ended meanwhile. It throws only when an engine that still runs has refused.
void Engine::require(Request const& request, std::string_view what) {
  int const error = dead() ? 0 : ask(request);
  if (error == 0) {
    return;
  }
  // Ended, it leaves nothing transmitting, and its successor is told everything anew.
  if (error == ETIMEDOUT || error == EAGAIN) {
    Log::VIGILD_ENGINE_UNRESPONSIVE(pid_, answerSeconds);
    // Sent through the pidfd, so it cannot hit another process that has been given the same pid.
    syscall(SYS_pidfd_send_signal, process_.get(), SIGKILL, nullptr, 0);
    // Gives the kill time to take effect, since the waitpid() in handleExit() does not wait.
    exited(1000);
    handleExit();
    return;
  }
  // A dying process loses its sockets a moment before it counts as gone.
  if (!exited(error == ECONNREFUSED ? 500 : 0)) {
    fail(error, what);
  }
  handleExit();
}

// The request is a copy because its sequence number is filled in here. The result is 0 or a
// positive errno value.
int Engine::ask(Request request) {
  request.header.nlmsg_seq = ++sequence_;
  if (send(socket_.get(), &request, sizeof request, 0) < 0) {
    return errno;
  }
  for (Zem::Seconds const deadline = Zem::now() + answerSeconds; Zem::now() < deadline;) {
    std::array<pollfd, 2> ready{{{socket_.get(), POLLIN, 0}, {process_.get(), POLLIN, 0}}};
    // Wakes at least every 100 milliseconds, so that the deadline is noticed even when nothing
    // arrives.
    poll(ready.data(), ready.size(), 100);
    // Read before the process is checked, so that an answer sent just before the engine ended
    // still counts.
    if (auto const answer = readAnswer(socket_.get(), pid_, sequence_)) {
      return *answer;
    }
    if (ready[1].revents != 0) {
      return ESRCH;
    }
  }
  return ETIMEDOUT;
}

} // namespace Vigild
