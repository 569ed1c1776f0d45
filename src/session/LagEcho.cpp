// The LAG's intervals and echo, as its members run them. Echo has converged once every member has
// found a source port whose echoes return on its own link.
#include <algorithm>

#include "session/LagSessionSm.h"
#include "session/SessionLog.h"
#include "zem/Activity.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilLagSessionSm");

namespace Vigil {

void LagSessionSm::handleIntervalTimeChange() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  for (auto const& member : requestedMembers()) {
    handleIntervalTimeChange(*member);
  }
}

// A change of the LAG interface's intervals reaches the members only from here.
void LagSessionSm::handleIntervalTimeChange(Bfd::PeerStatus& member) {
  ZEM_TRACE_CALL(8, " for {}", member.peer());
  member.intervalConfigIs(peerStatus()->intervalConfig());
  member.requiredMinEchoRxIntervalIs(peerStatus()->intervalConfig().minRx);
}

void LagSessionSm::handleEchoOn() {
  ZEM_TRACE_CALL(8, " for {} echoOn {:d} peerStatus peer {}", peer(), peerStatus()->echoOn(),
                 peerStatus()->peer());
  for (auto const& member : requestedMembers()) {
    member->echoOnIs(peerStatus()->echoOn());
  }
  updateEchoConvergenceTimer();
}

void LagSessionSm::updateEchoConvergenceTimer() {
  bool const converging = peerStatus()->echoOn() && !peerStatus()->microBfdPeer().empty();
  echoConvergenceTimer_.timeMinIs(converging ? Zem::now() + echoConvergenceTimerPeriod
                                             : Zem::endOfTime);
}

void LagSessionSm::handleEchoConvergenceTimer() {
  if (!peerStatus()->echoActive()) {
    BFD_PER_LINK_ECHO_FAILED_TO_CONVERGE(peer(), echoConvergenceTimerPeriod);
  }
}

// A member hunts for a source port exactly while its echo is inactive.
void LagSessionSm::handleEchoActive(Bfd::Peer const& member) {
  ZEM_TRACE_CALL(8, " for peer {}", member);
  if (auto const status = sessionDemuxSm()->statusPeer()->peerStatus(member)) {
    ZEM_TRACE_CALL(8, " echoActive {:d} echoSphOn {:d}", status->echoActive(), status->echoSphOn());
    status->echoSphOnIs(!status->echoActive());
  }
  handleMicroBfdEchoActive();
}

void LagSessionSm::handleMicroBfdEchoActive() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  Members const members = activeMembers();
  if (peerStatus()->microBfdPeer().empty() ||
      !std::ranges::all_of(members, [](auto const& member) { return member->echoActive(); })) {
    peerStatus()->echoActiveIs(false);
    return;
  }
  size_t const memberPorts = bfdLagConfig_->memberPort().size();
  ZEM_TRACE(9, " echoActiveCount {} memberPorts {}, microBfdPeers {}", members.size(), memberPorts,
            peerStatus()->microBfdPeer().size());
  if (!members.empty() && members.size() == memberPorts) {
    peerStatus()->echoActiveIs(true);
    echoConvergenceTimer_.timeMinIs(Zem::endOfTime);
  }
}

void LagSessionSm::handleAggrEchoActive() {
  ZEM_TRACE_CALL(8, " for {} echoActive {:d} peerStatus peer {}", peer(),
                 peerStatus()->echoActive(), peerStatus()->peer());
  if (peerStatus()->echoActive()) {
    BFD_PER_LINK_ECHO_CONVERGED(peer());
  } else if (peerStatus()->echoOn()) {
    BFD_PER_LINK_ECHO_INITIATED(peer());
  }
}

// When a port joins or leaves, the neighbour's hash may pick other links for every source port.
void LagSessionSm::rearmAllEchoSph() {
  ZEM_TRACE_CALL(8);
  for (auto const& member : activeMembers()) {
    if (member->status() == Bfd::OperState::up) {
      ZEM_TRACE(9, " member is up, rearm{}", member->peer());
      rearmEchoSph(*member);
    }
  }
}

void LagSessionSm::rearmEchoSph(Bfd::PeerStatus& member) {
  ZEM_TRACE_CALL(8, " for {}", member.peer());
  if (!sessionDemuxSm()->ssoReconcile()) {
    ZEM_TRACE(9, " rearm micro echo session {}", member.peer());
    member.echoSphOnIs(false);
    member.echoSphOnIs(true);
  }
}

} // namespace Vigil
