/*
 * Carries out kernel changes through rtnetlink, child processes and proc settings, each inside a
 * given network namespace. A route change is built as one netlink message, sent on a socket that
 * belongs to the namespace, and then matched to its acknowledgement by sequence number. Commands
 * run as children that inherit the namespace, and the caller blocks until they end.
 */
#include "demux/KernelAccess.h"

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "pelix/Namespace.h"
#include "pelix/Netlink.h"
#include "ruvo/ProcSys.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

// Behind the kernel's own local route for an interface address, which a removal must not match.
constexpr U32 routePriority = 1024;

// The object itself is the message: its bytes are sent from the header on, so the three fields
// must keep this order, with nothing before or between them.
class RouteRequest {
public:
  RouteRequest(Pelix::IpGenAddr const& ip, bool add, U32 ifIndex, U32 seq) {
    header_.nlmsg_len = NLMSG_LENGTH(sizeof route_);
    header_.nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
    // NLM_F_ACK asks for a reply on success too, which readAcknowledgement relies on. NLM_F_EXCL
    // makes adding an existing route fail with EEXIST instead of replacing it.
    header_.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_EXCL | NLM_F_CREATE : 0);
    header_.nlmsg_seq = seq;
    route_.rtm_family = ip.isV4() ? AF_INET : AF_INET6;
    route_.rtm_dst_len = ip.isV4() ? 32 : 128;
    route_.rtm_table = RT_TABLE_LOCAL;
    route_.rtm_protocol = RTPROT_BOOT;
    route_.rtm_scope = RT_SCOPE_HOST;
    route_.rtm_type = RTN_LOCAL;
    addAttribute(RTA_DST, ip.bytes());
    addAttribute(RTA_OIF, Pelix::bytesOf(ifIndex));
    addAttribute(RTA_PRIORITY, Pelix::bytesOf(routePriority));
  }

  size_t length() const { return header_.nlmsg_len; }

private:
  void addAttribute(U16 type, Pelix::Bytes value) {
    rtattr const attribute{static_cast<U16>(RTA_LENGTH(value.size())), type};
    // The offset is what the message has beyond its 28 bytes of fixed headers. For IPv4 the
    // attributes start at 0, 8 and 16, and the final length is 52; for IPv6 they start at 0, 20
    // and 28, and it is 64.
    U8* const start = &attributes_.at(length() - NLMSG_LENGTH(sizeof route_));
    std::memcpy(start, &attribute, sizeof attribute);
    std::memcpy(start + sizeof attribute, value.data(), value.size());
    header_.nlmsg_len += RTA_ALIGN(attribute.rta_len);
  }

  nlmsghdr header_{};
  rtmsg route_{};
  std::array<U8, RTA_SPACE(sizeof(Pelix::Ip6Addr)) + 2 * RTA_SPACE(sizeof(U32))> attributes_{};
};

class SystemRouteSocket final : public RouteSocket {
public:
  explicit SystemRouteSocket(Zem::Descriptor socket) : socket_(std::move(socket)) {}

  int changeLocalRoute(Pelix::IpGenAddr const& ip, bool add, U32 ifIndex) override {
    RouteRequest const request(ip, add, ifIndex, ++seq_);
    if (TEMP_FAILURE_RETRY(send(socket_.get(), &request, request.length(), 0)) < 0) {
      return errno;
    }
    return readAcknowledgement();
  }

private:
  // The kernel answers a route request before `send` returns, so there is nothing to wait for.
  // Other processes can write to this socket too; only port 0 is the kernel.
  int readAcknowledgement() const {
    std::array<U8, 1024> buffer;
    // Replies from other senders or to earlier requests are dropped. Once the queue is empty,
    // recvfrom fails and the loop ends with EAGAIN.
    for (;;) {
      sockaddr_nl sender{};
      socklen_t senderSize = sizeof sender;
      ssize_t const size = recvfrom(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&sender), &senderSize);
      if (size < 0) {
        return errno;
      }
      auto const reply = Pelix::NetlinkMessage::parse(Pelix::Bytes(buffer).first(size));
      if (sender.nl_pid == 0 && reply && reply->seq() == seq_ && reply->error()) {
        // Netlink reports errors as negative numbers: -17 becomes 17, EEXIST, and a plain
        // acknowledgement gives 0.
        return -*reply->error();
      }
    }
  }

  Zem::Descriptor socket_;
  U32 seq_ = 0;
};

// The child gets no terminal, so that a password prompt fails instead of holding up the loop, and
// none of the signals that the host has blocked. Returns its pid, or -1.
pid_t spawn(std::vector<Zem::String8> arguments) {
  // The pointers refer into this function's own copy of the strings, which must stay unchanged
  // until posix_spawnp returns. The first string names the program, looked up on PATH.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (Zem::String8& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  int const error = posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return error == 0 ? child : -1;
}

class SystemKernelAccess final : public KernelAccess {
public:
  U32 loopbackIfIndex(Pelix::NamespaceName ns) override {
    Pelix::NamespaceScope const scope(ns);
    if (!scope) {
      ZEM_TRACE(9, "setNsByName( {} ) failed", ns.stringValue());
      // Set after the trace, which might change errno itself.
      errno = scope.error();
      return 0;
    }
    return if_nametoindex("lo");
  }

  Zem::Ptr<RouteSocket> openRouteSocket(Pelix::NamespaceName ns) override {
    // A socket stays in the namespace where it was created, so later route changes need not enter
    // it again.
    Zem::Descriptor socket = Pelix::socketAt(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, ns);
    if (!socket) {
      return nullptr;
    }
    return Zem::make<SystemRouteSocket>(std::move(socket));
  }

  int runCommand(std::vector<Zem::String8> const& arguments, Pelix::NamespaceName ns) override {
    // The scope must outlive the spawn, because the child takes its namespace from the calling
    // thread.
    Pelix::NamespaceScope const scope(ns);
    pid_t const child = scope ? spawn(arguments) : -1;
    int status = 0;
    if (child < 0 || TEMP_FAILURE_RETRY(waitpid(child, &status, 0)) < 0) {
      return -1;
    }
    // An exit with status 3 returns 3; death by a signal returns -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void writeIpv4Setting(Zem::String8 const& device, char const* setting, char const* value,
                        Pelix::NamespaceName ns) override {
    Ruvo::writeProcSysDevInNetNs(Ruvo::V4_PROC_CONF, device, setting, value, ns);
  }
};

} // namespace

Zem::Ptr<KernelAccess> systemKernelAccess() {
  return Zem::make<SystemKernelAccess>();
}

} // namespace Vigil
