#include "session/ProtocolSessionSm.h"

#include "engine/BfdUtils.h"
#include "session/SessionLog.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilProtocolSessionSm");

namespace Vigil {

using Bfd::BfdDiagnostics;
using Bfd::OperState;
using Bfd::PeerStatus;

// The state that a session finds is no change, and is not logged.
ProtocolSessionSm::ProtocolSessionSm(Inputs const& inputs,
                                     Zem::Ptr<Tumo::TimerWheel const> const& timerWheel)
    : SessionSm(inputs), timerWheel_(timerWheel), localPeerStatus_(this, inputs.peerStatus),
      bfdStatus_(inputs.peerStatus->status()) {
  handleStatusInitialized();
}

void ProtocolSessionSm::ZemLocalPeerStatus::react(Change const& change) {
  change.on(
      PeerStatus::statusAttr, [this] { owner().bfdStatusIs(get()->status()); },
      &Self::handleClientStatus);
  change.on(PeerStatus::peerStateAttr, &Self::handleClientStatus);
  change.on(PeerStatus::adminDownSendingAttr, &Self::handleAdminDownSending);
  change.on(PeerStatus::rxDstUdpMismatchAttr, &Self::handleRxDstUdpMismatch);
}

// A session that a restart or a takeover finds Down keeps the reason why it fell: the packets that
// the engine holds for it say so, and the next process resumes from them.
void ProtocolSessionSm::handleStatusInitialized() {
  PeerStatus const& status = *peerStatus();
  if (status.adminDownSending() || status.status() != OperState::down) {
    handleAdminDownSending();
  }
  ProtocolSessionSm::handleClientStatus();
  handleRxDstUdpMismatch();
}

void ProtocolSessionSm::bfdStatusIs(OperState status) {
  OperState const prevStatus = std::exchange(bfdStatus_, status);
  if (prevStatus != status) {
    handleStatusChange(prevStatus, status);
  }
}

void ProtocolSessionSm::handleStatusChange(OperState prevStatus, OperState status) {
  ZEM_TRACE_CALL(8, " {} to {}, peer: {}", prevStatus, status, peer());
  if (status == OperState::init || status == OperState::up) {
    peerStatus()->localDiagIs(BfdDiagnostics::noDiagnostic);
  }
  // A LAG's session speaks for its member links.
  if (!isMicroSession() && status != OperState::init) {
    BFD_STATE_CHANGE(peer(), displayName(prevStatus), displayName(status),
                     displayName(peerStatus()->localDiag()));
  }
}

// A neighbour that was shut down has not failed, and clients must be able to tell (RFC 5882 3.2).
void ProtocolSessionSm::handleClientStatus() {
  PeerStatus& status = *peerStatus();
  ZEM_TRACE_CALL(8, " peer: {}, status: {}", peer(), status.status());
  bool const remoteAdminDown = status.peerState() == OperState::adminDown;
  status.clientStatusIs(
      {remoteAdminDown ? OperState::adminDown : status.status(), status.peerState()});
}

// The diagnostic goes first, so that the log of the state change carries it.
void ProtocolSessionSm::handleAdminDownSending() {
  PeerStatus& status = *peerStatus();
  ZEM_TRACE_CALL(8, " peer: {}, adminDownSending: {}", peer(), status.adminDownSending());
  if (status.adminDownSending()) {
    status.localDiagIs(BfdDiagnostics::administrativelyDown);
    status.statusIs(OperState::adminDown);
    return;
  }
  status.localDiagIs(BfdDiagnostics::noDiagnostic);
  if (status.status() == OperState::adminDown) {
    status.statusIs(OperState::down);
  }
}

void ProtocolSessionSm::handleRxDstUdpMismatch() {
  if (isMicroSession()) {
    return;
  }
  PeerStatus& status = *peerStatus();
  ZEM_TRACE_CALL(8, " peer: {}, rxDstUdpMismatch: {}", peer(), status.rxDstUdpMismatch());
  if (status.rxDstUdpMismatch() && !status.udpMismatchSyslog()) {
    auto const localMode = lagSession() ? operSessionTypeToMicro(status.type()) : peer().type;
    BFD_INCOMPATIBLE_MODE(shortForm(peer()), getSessionTypeString(localMode));
  }
  status.udpMismatchSyslogIs(status.rxDstUdpMismatch());
}

// For a member link, the peer with the same address on its LAG.
std::optional<Bfd::Peer> ProtocolSessionSm::lagPeer() const {
  if (!isMicroSession()) {
    return std::nullopt;
  }
  Pelix::IntfId const lag = sessionDemuxSm()->lagIntfIdForIntfId(peer().intf);
  if (auto const peers = sessionDemuxSm()->statusPeer()->intfToPeerMap(lag)) {
    for (auto const& [candidate, _] : peers->peerList()) {
      if (candidate.ip == peer().ip) {
        return candidate;
      }
    }
  }
  return std::nullopt;
}

Pelix::IpGenAddr ProtocolSessionSm::doGetAndSaveSessionSrcIp() {
  Pelix::IpGenAddr const srcIp = sessionSrcIp();
  auto const publishFor = [&](Bfd::Peer const& peer) {
    if (auto const status = sessionDemuxSm()->statusPeer()->peerStatus(peer)) {
      status->localIpIs(srcIp);
    }
  };
  publishFor(peer());
  if (auto const lag = lagPeer()) {
    publishFor(*lag);
  }
  return srcIp;
}

// Member links share the report of their LAG's session. Null while that is about to be made.
Zem::Ptr<ProtocolSessionSm> ProtocolSessionSm::ipConflictReporter() {
  auto const lag = lagPeer();
  auto const discs =
      lag ? sessionDemuxSm()->globalDiscriminatorStore()->peerToDiscMap(*lag) : nullptr;
  if (!discs || discs->discriminator().empty()) {
    return this;
  }
  auto const session = sessionDemuxSm()->sessionSm(discs->discriminator().begin()->first);
  return session && session->lagSession() ? Zem::dynamicCast<ProtocolSessionSm>(session) : nullptr;
}

bool ProtocolSessionSm::isIpConflict(Pelix::IpGenAddr const& srcIp) {
  bool const conflict = srcIp == peer().ip;
  if (!conflict && !ipConflictLogged_) {
    return false;
  }
  if (auto const reporter = ipConflictReporter()) {
    if (conflict && !reporter->ipConflictLogged_) {
      BFD_IP_CONFLICT(peer().ip, shortForm(reporter->peer()));
    }
    reporter->ipConflictLogged_ = conflict;
  }
  ipConflictLogged_ = conflict;
  return conflict;
}

Zem::Ptr<ProtocolSessionSm>
protocolSessionSmFactory(SessionSm::Inputs const& inputs,
                         Zem::Ptr<Tumo::TimerWheel const> const& timerWheel) {
  return ProtocolSessionSm::ProtocolSessionSmIs(inputs, timerWheel);
}

} // namespace Vigil
