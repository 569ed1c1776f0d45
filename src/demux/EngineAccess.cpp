#include "demux/EngineAccess.h"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "demux/EngineProcess.h"
#include "pelix/Namespace.h"
#include "zem/Activity.h"
#include "zem/Error.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

constexpr int kernelEngineProtocol = 31;
constexpr U32 kernelPort = 0;
constexpr U32 engineGroups = 0b11;
// Room for the replay of every session at once.
constexpr int receiveBufferSize = 16 << 20;
constexpr timeval sendPatience{.tv_sec = 1};
// The engine takes a socket on its next turn, unless it has stopped.
constexpr int answerPatience = 1000;

template <class Address> auto* generic(Address& address) {
  return reinterpret_cast<sockaddr*>(&address);
}

using Pelix::EngineControl::EngineProcess;

struct Reached {
  Zem::Descriptor socket;
  U32 port;
  std::optional<U32> processId; // absent for a stub
  std::optional<EngineProcess> process;
  Zem::Descriptor twin; // for the user-space engine, in the same namespace
  ino_t netNs = 0;
};

class SystemEngineSocket final : public EngineSocket {
public:
  SystemEngineSocket(Reached reached, std::function<void()> onReadable)
      : socket_(std::move(reached.socket)), enginePort_(reached.port),
        engineProcess_(reached.processId), process_(std::move(reached.process)) {
    // Any local user may send to a group of a user-space protocol, and take our queue's room.
    bindNetlinkSocket(engineProcess_ == kernelPort ? engineGroups : 0);
    if (process_) {
      reachEngineSocket(std::move(reached.twin), reached.netNs);
    }
    ZEM_TRACE(9, "netlinkPid={}", enginePort_);
    connectToEngine();
    sizeQueues();
    watch_.emplace(socket_.get(), std::move(onReadable));
  }

private:
  U32 enginePort() const override { return enginePort_; }
  std::optional<U32> engineProcess() const override { return engineProcess_; }
  int descriptor() const override { return socket_.get(); }

  U32 ownPort() const override {
    sockaddr_nl address{};
    socklen_t length = sizeof address;
    return getsockname(socket_.get(), generic(address), &length) == 0 ? address.nl_pid : 0;
  }

  int send(Pelix::Bytes message) override {
    return sendTo({.nl_family = AF_NETLINK, .nl_pid = enginePort_}, message);
  }

  // The message is also offered to port 0, which a user-space protocol lacks: that refusal says
  // nothing about the listeners.
  int multicast(Pelix::Bytes message, U32 groups) override {
    int const error = sendTo({.nl_family = AF_NETLINK, .nl_groups = groups}, message);
    return error == ECONNREFUSED ? 0 : error;
  }

  Received receive(Pelix::MutableBytes buffer) override {
    sockaddr_nl sender{};
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) std::array<U8, CMSG_SPACE(sizeof(ucred))> control{};
    msghdr message{.msg_name = &sender,
                   .msg_namelen = sizeof sender,
                   .msg_iov = &data,
                   .msg_iovlen = 1,
                   .msg_control = control.data(),
                   .msg_controllen = control.size()};
    ssize_t const length = recvmsg(socket_.get(), &message, MSG_TRUNC | MSG_DONTWAIT);
    if (length < 0) {
      return {.error = errno};
    }
    return {.length = static_cast<size_t>(length),
            .senderPort = sender.nl_pid,
            .sender = credentialsOf(message)};
  }

  static std::optional<Credentials> credentialsOf(msghdr& message) {
    cmsghdr const* const control = CMSG_FIRSTHDR(&message);
    if (control == nullptr || control->cmsg_level != SOL_SOCKET ||
        control->cmsg_type != SCM_CREDENTIALS) {
      return std::nullopt;
    }
    ucred credentials{};
    std::memcpy(&credentials, CMSG_DATA(control), sizeof credentials);
    return Credentials{.pid = static_cast<U32>(credentials.pid), .uid = credentials.uid};
  }

  bool endEngine() override { return process_ && process_->kill(); }

  int sendTo(sockaddr_nl to, Pelix::Bytes message) {
    return sendto(socket_.get(), message.data(), message.size(), 0, generic(to), sizeof to) < 0
               ? errno
               : 0;
  }

  void bindNetlinkSocket(U32 nlGroup) {
    ZEM_TRACE_CALL(8, " fd: {}, nlGroup: {}", socket_.get(), nlGroup);
    sockaddr_nl address{.nl_family = AF_NETLINK, .nl_groups = nlGroup};
    if (bind(socket_.get(), generic(address), sizeof address) != 0) {
      int const error = errno;
      ZEM_TRACE(6, "Bind error, fd:{}errno: {}", socket_.get(), error);
      ZEM_FATAL(fmt::format("rc == 0: cannot bind the engine socket: {}", std::strerror(error)));
    }
  }

  // A socket of the engine's that takes datagrams from ours alone. Where it has none for us, the
  // kernel's port 0 stands in: nothing answers there, and nobody can pass for it.
  void reachEngineSocket(Zem::Descriptor twin, ino_t netNs) {
    auto reached = process_->reach(socket_, std::move(twin), netNs, answerPatience);
    if (reached.error != 0) {
      ZEM_TRACE(0, "tickdu {} gives no socket in namespace {}: {}", process_->pid(), netNs,
                std::strerror(reached.error));
    }
    enginePort_ = reached.error == 0 ? reached.port : kernelPort;
    lifeline_ = std::move(reached.lifeline);
  }

  // The kernel then refuses a datagram from any other port, before it takes room in our queue.
  void connectToEngine() {
    sockaddr_nl engine{.nl_family = AF_NETLINK, .nl_pid = enginePort_};
    if (connect(socket_.get(), generic(engine), sizeof engine) != 0) {
      ZEM_FATAL(fmt::format("cannot connect the engine socket: {}", std::strerror(errno)));
    }
  }

  void sizeQueues() {
    setOption(SO_PASSCRED, 1);
    setOption(SO_SNDTIMEO, sendPatience);
    // Forcing takes a privilege that a user namespace lacks; the system's limit is the next best.
    if (!setOption(SO_RCVBUFFORCE, receiveBufferSize)) {
      setOption(SO_RCVBUF, receiveBufferSize);
    }
    int size = 0;
    socklen_t length = sizeof size;
    int const result = getsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &size, &length);
    ZEM_TRACE_CALL(7, " res is {} recvbuff size is {}", result, size);
  }

  template <class T> bool setOption(int option, T const& value) {
    return setsockopt(socket_.get(), SOL_SOCKET, option, &value, sizeof value) == 0;
  }

  Zem::Descriptor socket_;
  U32 enginePort_;
  std::optional<U32> engineProcess_;
  std::optional<EngineProcess> process_;
  Zem::Descriptor lifeline_;
  std::optional<Zem::FileDescriptor> watch_;
};

// Port 0 is the kernel's, so a value that does not parse must not pass for it.
U32 stubPort(std::string_view text) {
  U32 port = 0;
  auto const [end, error] = std::from_chars(text.begin(), text.end(), port);
  ZEM_ASSERT_TEXT(error == std::errc() && end == text.end() && port != 0,
                  fmt::format("NETLINKPID must be a non-zero number, not \"{}\"", text));
  return port;
}

Zem::Descriptor userSocket(Pelix::NamespaceName const& netNs) {
  Zem::Descriptor socket = Pelix::socketAt(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK, netNs);
  ZEM_ASSERT_TEXT(socket, fmt::format("netlinkFd >= 0 && \"NetlinkFd\": namespace {}: {}", netNs,
                                      std::strerror(errno)));
  return socket;
}

// The kernel speaks as process 0. A stub may be any process of ours.
Reached reachEngine(Pelix::NamespaceName const& netNs) {
  if (auto socket = Pelix::socketAt(AF_NETLINK, SOCK_DGRAM, kernelEngineProtocol, netNs)) {
    return {std::move(socket), kernelPort, kernelPort, std::nullopt};
  }
  ZEM_TRACE(0, "tickd is not running. Assume running against userspace tickd");
  if (char const* const stub = std::getenv("NETLINKPID")) {
    ZEM_TRACE(0, "Running against tickd test stub");
    return {userSocket(Pelix::NamespaceName::defaultNamespace()), stubPort(stub), std::nullopt,
            std::nullopt};
  }
  ZEM_TRACE(0, "Running against tickdu");
  Zem::Descriptor socket = userSocket(netNs);
  Zem::Descriptor twin = userSocket(netNs);
  EngineProcess engine = findOrLaunchEngine();
  auto const pid = static_cast<U32>(engine.pid());
  return {std::move(socket), kernelPort,      pid,
          std::move(engine), std::move(twin), Pelix::namespaceIdentity(netNs).value_or(0)};
}

class SystemEngineAccess final : public EngineAccess {
  std::unique_ptr<EngineSocket> open(Pelix::NamespaceName const& netNs,
                                     std::function<void()> onReadable) override {
    return std::make_unique<SystemEngineSocket>(reachEngine(netNs), std::move(onReadable));
  }
};

} // namespace

Zem::Ptr<EngineAccess> systemEngineAccess() {
  return Zem::make<SystemEngineAccess>();
}

} // namespace Vigil
