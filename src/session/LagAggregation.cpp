// How the states of the members become the state of the LAG: one member Up keeps it Up.
#include <algorithm>

#include "session/LagSessionSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilLagSessionSm");

namespace Vigil {
namespace {

using Bfd::OperState;
using enum Bfd::OperState;

// The states that occur among the members.
class States {
public:
  template <class Members, class StateOf> States(Members const& members, StateOf stateOf) {
    for (auto const& member : members) {
      seen_ |= bit(std::invoke(stateOf, *member));
    }
  }

  bool any(OperState state) const { return (seen_ & bit(state)) != 0; }
  // True also when there is no member.
  bool all(OperState state) const { return (seen_ & ~bit(state)) == 0; }

private:
  static unsigned bit(OperState state) { return 1U << static_cast<unsigned>(state); }

  unsigned seen_ = 0;
};

OperState foldPeerStates(States const& peerStates, OperState previous) {
  if (peerStates.any(up)) {
    return up;
  }
  if (peerStates.any(init)) {
    return init;
  }
  return peerStates.all(down) ? down : previous;
}

// Why the members fell, when those that say why agree: a client must be able to tell a neighbour
// that went down from a path that failed. A member that never came up says nothing.
std::optional<Bfd::BfdDiagnostics>
sharedDiagnostic(std::vector<Zem::Ptr<Bfd::PeerStatus>> const& members) {
  std::optional<Bfd::BfdDiagnostics> shared;
  for (auto const& member : members) {
    auto const diag = member->localDiag();
    if (diag == Bfd::BfdDiagnostics::noDiagnostic) {
      continue;
    }
    if (shared && *shared != diag) {
      return std::nullopt;
    }
    shared = diag;
  }
  return shared;
}

} // namespace

void LagSessionSm::handleMicroBfdStatusChange() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  Bfd::PeerStatus& lag = *peerStatus();
  if (lag.status() == adminDown) {
    ZEM_TRACE(9, " in adminDown, staying there");
    return;
  }
  Members const members = activeMembers();
  for (auto const& member : members) {
    ZEM_TRACE(9, " considering member {} status {}", member->peer(), member->status());
    if (member->status() == init) {
      ZEM_TRACE(9, " member is init, maybe going init");
    }
  }
  States const states(members, &Bfd::PeerStatus::status);
  if (states.any(up)) {
    ZEM_TRACE(9, " member is up, going up");
    lag.statusIs(up);
    lag.peerStateIs(up);
  } else if (states.all(adminDown)) {
    ZEM_TRACE(9, " all members configured into adminDown,                   "
                 "set lag into Down & peer lag to AdminDown");
    lag.peerStateIs(adminDown);
    lag.localDiagIs(Bfd::BfdDiagnostics::neighborSignaledSessionDown);
    lag.statusIs(down);
  } else if (states.any(init) && lag.status() != up) {
    ZEM_TRACE(9, " no members up, at least one member init, going init");
    lag.statusIs(init);
  } else {
    goDown(members);
    if (states.any(init)) {
      ZEM_TRACE(9, " a member is init, going init after going down");
      lag.statusIs(init);
    }
  }
}

void LagSessionSm::goDown(Members const& members) {
  Bfd::PeerStatus& lag = *peerStatus();
  OperState const previous = lag.status();
  ZEM_TRACE(9, " no members up, going down from {}", previous);
  if (previous == down) {
    return;
  }
  // A neighbour that was shut down on purpose is no failure of the path (RFC 5882 3.2).
  bool const neighbourShutDown = States(members, &Bfd::PeerStatus::peerState).all(adminDown);
  if (neighbourShutDown) {
    lag.localDiagIs(Bfd::BfdDiagnostics::neighborSignaledSessionDown);
    lag.peerStateIs(down);
  } else if (auto const diag = sharedDiagnostic(members)) {
    lag.localDiagIs(*diag);
  }
  lag.statusIs(down);
  if (previous == up && !neighbourShutDown) {
    sendSessionFailure();
  }
}

void LagSessionSm::handleClientStatus() {
  Bfd::PeerStatus& lag = *peerStatus();
  ZEM_TRACE_CALL(8, " peer: {}, Bfd State: {}", peer(), lag.status());
  Members const members = activeMembers();
  for (auto const& member : members) {
    if (member->clientStatus().state == init) {
      ZEM_TRACE(9, " member is init, maybe going init");
    }
  }
  States const states(members, [](auto const& member) { return member.clientStatus().state; });
  States const peers(members, [](auto const& member) { return member.clientStatus().peerState; });
  if (lag.status() == adminDown) {
    ZEM_TRACE(9, " LAG is in adminDown");
    lag.clientStatusIs({adminDown, adminDown});
  } else if (states.any(up)) {
    ZEM_TRACE(9, " member is up, going up");
    lag.clientStatusIs({up, up});
  } else if (states.all(adminDown) || peers.all(adminDown)) {
    ZEM_TRACE(9, " all members configured into adminDown");
    lag.clientStatusIs({adminDown, adminDown});
  } else {
    lag.clientStatusIs(
        {states.any(init) ? init : down, foldPeerStates(peers, lag.clientStatus().peerState)});
  }
}

void LagSessionSm::doHandleMicroBfdModeMismatch() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  if (!peerStatus()->microBfdPeer().empty()) {
    peerStatus()->rxDstUdpMismatchIs(std::ranges::any_of(
        requestedMembers(), [](auto const& member) { return member->rxDstUdpMismatch(); }));
  }
}

// The engine reports the failure of a member only; that of the whole LAG has to come from us.
void LagSessionSm::sendSessionFailure() {
  BfdMessage<BfdMsgSessionFailure> notice;
  notice.body.headerIs(disc());
  notice.body.intfIdIs(peer().intf.intfId());
  notice.body.peerAddrIs(peer().ip);
  std::optional<int> const result = sessionDemuxSm()->sendFailureNotice(vrf(), &notice.header);
  if (!result) {
    ZEM_TRACE(5, "No valid netlinkFd to send fastpath notification");
    return;
  }
  ZEM_TRACE_CALL(8, " sending session failure: disc {} intfId {} af {} v4 {} v6 {} result {}",
                 disc(), peer().intf.intfId(), peer().ip.af(), peer().ip.v4Addr(),
                 peer().ip.v6Addr(), *result);
}

} // namespace Vigil
