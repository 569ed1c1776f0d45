// What the host, as opposed to the agent, says to the packet engine: which network namespaces to
// serve and which link aggregates belong to them. Both programs include this header.
//
// The host opens a NETLINK_USERSOCK socket of its own in the default namespace (never one of the
// agent's, and bound to no multicast group), connects it to a socket of the engine's there through
// the door below, and sends one `Request` per datagram. Each is answered on that socket by an
// NLMSG_ERROR with the request's sequence number and 0 or a negated errno, once it has taken
// effect. Answers do not queue behind the agent's reports, so the host may block on one. These
// requests never redirect the reports.
//
// The engine outlives the host, so every request is idempotent. A host that starts sends `attach`
// and `setAggregate` for all that it has, and then `prune`.
#pragma once

#include <linux/netlink.h>

#include <sys/types.h>

#include <array>
#include <optional>
#include <string_view>

#include "zem/Descriptor.h"
#include "zem/Types.h"

namespace Pelix::EngineControl {

inline constexpr char const* processName = "tickdu";

// Written, whole, once the engine answers requests, and removed at an orderly exit: the engine's
// pid. An engine of an earlier release adds a line "<port> <namespace>" for each network namespace
// that it serves, whose inode is given, and takes datagrams from anyone on that port.
inline constexpr char const* pidFile = "/var/run/tickdu.pid";

// The way in, which only root and the engine's own user may use. Whoever would speak to the engine
// in a network namespace makes two NETLINK_USERSOCK sockets there, connected to each other, and
// hands one of them over with one end of a socket pair, in one datagram to this socket file. The
// engine answers on that end with an int, 0 or an errno (ENOENT: it serves no such namespace), and
// keeps the netlink socket as long as the other end is open. A connected netlink socket takes
// datagrams from its peer's port alone, so no other user can put one into either of the two.
inline constexpr char const* doorPath = "/var/run/tickdu.door";

// The running engine, held through a pidfd so that no process that takes its id later can pass
// for it.
class EngineProcess {
public:
  // The process that the pid file names, if that is an engine: alive, of that name, and run by
  // root or by our user, who alone may write the file. The file outlives an engine that is killed,
  // and any user can start a process of that name under the id once it is free.
  static std::optional<EngineProcess> recorded();
  // The same checks on a process that we know by its id.
  static std::optional<EngineProcess> of(pid_t pid);

  pid_t pid() const { return pid_; }
  // Readable once the process has exited.
  int descriptor() const { return process_.get(); }

  // Connects `own`, a NETLINK_USERSOCK socket in the network namespace of that inode, to a socket
  // of the engine's there: `twin`, a new socket beside it, handed over through the door, or where
  // there is no door, the port that the engine published. The error is an errno: ENOENT if it
  // serves no such namespace, ETIMEDOUT if it gives no answer in time.
  struct Reached {
    U32 port = 0;             // the engine's socket
    Zem::Descriptor lifeline; // keeps it open; none where there is no door
    int error = 0;
  };
  Reached reach(Zem::Descriptor const& own, Zem::Descriptor twin, ino_t netNs,
                int patienceMilliseconds) const;

  // SIGKILL, to this process and no other. False if it has gone.
  bool kill() const;

private:
  EngineProcess(pid_t pid, Zem::Descriptor process) : pid_(pid), process_(std::move(process)) {}

  // An engine of an earlier release: its port in that namespace, as its pid file lists it.
  std::optional<U32> portIn(ino_t netNs) const;

  pid_t pid_;
  Zem::Descriptor process_;
};

enum class Type : U16 {
  // Serve the namespace `name` (as in `ip netns`): on success the engine's port is bound there.
  // Sessions of a namespace that is already served are left alone; if the name has come to stand
  // for another namespace, the old one is detached first. The default namespace is always served.
  // EINVAL: bad name. ENOENT: no such namespace. EADDRINUSE: it is served under another name.
  attach = 0x100,

  // Drop the entries, aggregates and sockets of the namespace `name`. The engine's sockets keep a
  // deleted namespace, and the devices in it, alive until then. An unknown name is no error.
  detach,

  // The aggregate `masterIfIndex` of the default namespace appears as the device `ifIndex` in the
  // namespace `name`. Its members' packets then go up on that namespace's channel, under `ifIndex`.
  // An `ifIndex` of 0 withdraws this, whatever the name. Aggregates of the default VRF need no
  // request: the engine follows the kernel's master relation. ENOENT: `name` is not attached.
  setAggregate,

  // Detach every namespace and withdraw every aggregate that this socket has not asked for.
  prune,

  // Remove every TX packet and RX session, in all namespaces. Nothing is transmitted afterwards
  // until the next TX-path-ready, so the engine is fit for a standby.
  // What the agent had sent before, on any channel, is handled first.
  clear,

  // Answered by a message of type 28 whose body is `Counters`, and then by the acknowledgement.
  getCounters,
};

// All requests have this one layout, in host byte order; fields that a type does not use are zero.
struct Request {
  Request() = default;

  // A name that does not fit is sent empty, which the engine refuses.
  Request(Type type, U32 sequence, std::string_view namespaceName = {})
      : header{sizeof(Request), static_cast<U16>(type), NLM_F_REQUEST | NLM_F_ACK, sequence, 0} {
    if (namespaceName.size() < name.size()) {
      namespaceName.copy(name.data(), namespaceName.size());
    }
  }

  nlmsghdr header{};
  U32 masterIfIndex = 0;
  U32 ifIndex = 0;
  std::array<char, 256> name{}; // NUL-terminated
};
static_assert(sizeof(Request) == 280);

// Totals over all namespaces since the engine started.
struct Counters {
  U64 txPackets = 0; // entries held now
  U64 rxSessions = 0;
  U64 sent = 0;
  U64 sendErrors = 0;
  U64 received = 0; // frames looked at, dropped ones included
  U64 expiries = 0;
  U64 droppedMalformed = 0;
  U64 droppedChecksum = 0;
  U64 droppedTtl = 0;
  U64 droppedForeign = 0; // for another VRF or another machine
  U64 droppedRateLimit = 0;
  U64 receiveOverruns = 0; // times that a receive ring was found full
  U64 reportsLost = 0;     // messages beyond the bound of a slow reader's queue
  U64 requestsRefused = 0; // ill-formed, or from another user
};

} // namespace Pelix::EngineControl
