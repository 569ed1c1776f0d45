// The asynchronous session: its start-up, and which handlers each change of its inputs runs.
#include "session/AsyncSessionSm.h"

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilAsyncSessionSm");

namespace Vigil {

AsyncSessionSm::AsyncSessionSm(Inputs const& inputs,
                               Zem::Ptr<Tumo::TimerWheel const> const& timerWheel,
                               Zem::Ptr<Bfd::PeerOperInfo> const& peerOperInfo,
                               Zem::Ptr<Bfd::KernelMirrorMsg> const& kernelMirrorMsg)
    : ProtocolSessionSm(inputs, timerWheel), peerOperInfo_(peerOperInfo),
      kernelMirrorMsg_(kernelMirrorMsg) {
  handleInitialized();
}

void AsyncSessionSm::ZemAsyncPeerStatus::react(Change const& change) {
  using Status = Bfd::PeerStatus;
  if (!owner().initialized_) {
    return;
  }
  auto const checkPoll = [this] { owner().handlePollSequence(false); };
  // On coming Up, a Poll that is still unanswered holds the detection time to the old interval:
  // the neighbour may not have heard of a shorter one that we asked for in Init.
  auto const checkDetectTime = [this] {
    if (owner().peerStatus()->status() == Bfd::OperState::up) {
      owner().handleComputeDetectTime();
    }
  };

  // Our own state.
  change.on(Status::statusAttr, &Self::handleTxPeriodic, &Self::handleComputeTxInterval,
            &Self::releaseHeldInterval, checkDetectTime, &Self::handleUpdateTxAndSendImmediately,
            &Self::handleLocalStateChange, &Self::handleInitDetection, &Self::handleUpdateRxDelayed,
            &Self::handleOperInfo);
  change.on(Status::localDiagAttr, &Self::handleUpdateTxAndSendImmediately,
            &Self::handleOperInfoLocalDiag);

  // What is configured.
  change.on(Status::intervalConfigAttr, &Self::handleTimerChange);
  change.on(Status::slowTimerConfigAttr, &Self::handleTimerChange);
  change.on(Status::echoActiveAttr, &Self::handleTimerChange);
  change.on(Status::roleAttr, &Self::handleTxPeriodic);
  change.on(Status::demandModeAttr, &Self::handleTxPeriodic, &Self::handleComputeDetectTime);
  change.on(Status::debugSeqNumAttr, &Self::handleUpdateTxAndSendImmediately,
            &Self::initializePktMgr);

  // What we advertise.
  change.on(Status::desiredMinTxIntervalAttr, checkPoll);
  change.on(Status::requiredMinRxIntervalAttr, checkPoll);
  change.on(Status::detectMultAttr, checkPoll);
  change.on(Status::requiredMinEchoRxIntervalAttr, &Self::handleUpdateTxDelayed);

  // What the neighbour says.
  change.on(Status::peerStateAttr, &Self::handleTxPeriodic);
  change.on(Status::remoteDiscAttr, &Self::handleTxPeriodic);
  change.on(Status::remoteDemandModeAttr, &Self::handleTxPeriodic);
  change.on(Status::remoteMinRxIntervalAttr, &Self::handleTxPeriodic,
            &Self::handleComputeTxInterval);
  change.on(Status::remoteDetectMultAttr, &Self::handleComputeDetectTime);
  change.on(Status::remoteDesiredTxIntervalAttr, &Self::handleComputeDetectTime);

  // What was negotiated.
  change.on(Status::operTxIntervalAttr, &Self::handleUpdateTxDelayed);
  change.on(Status::detectTimeAttr, &Self::handleUpdateRxImmediate);
}

void AsyncSessionSm::ZemIpIntfStatusLocal::react(Change const& change) {
  change.on(Ip::IpIntfStatus::activeAddrWithMaskAttr, &Self::handleIpv4);
  change.on(Ip::IpIntfStatus::activeSecondaryWithMaskAttr, &Self::handleIpv4);
}

void AsyncSessionSm::ZemIp6IntfStatusLocal::react(Change const& change) {
  change.on(Ip6::IntfStatus::addrAttr, &Self::handleIpv6);
}

// A tunnel's session starts later, when it has its tunnel.
void AsyncSessionSm::handleInitialized() {
  ZEM_TRACE_CALL(8, " peer: {}", peer());
  if (peer().type != Bfd::SessionType::vxlan) {
    // Before the first packet, which the routing table might send to another link's neighbour.
    if (auto const intf = sessionDemuxSm()->statusPeer()->intfToPeerMap(peer().intf)) {
      SessionSm::ifIndexIs(intf->kernelIfIndex());
    }
    AsyncSessionSm::initializePktMgr();
    initializeOther();
  }
}

void AsyncSessionSm::initializeOther() {
  ZEM_TRACE_CALL(8, " peer: {}", peer());
  initializeOperInfo();
  // A session that is found Up goes on at the pace that its neighbour knows. Whatever has been
  // configured since is a proposal like any other, which the first Poll carries.
  resumeIntervals();
  advertiseConfiguredIntervals();
  detectMult_ = peerStatus()->detectMult();
  ZEM_TRACE_CALL(5, " local state: {}, remote state: {}", peerStatus()->status(),
                 peerStatus()->peerState());

  initialized_ = true;
  handleTxPeriodic();
  handleComputeDetectTime();
  handleComputeTxInterval();
  handleDelayedUpdateTx();
  handleDelayedUpdateRx();
  handleInitDetection();
  // Shut down before it started, or when the last process ended: as if it had just been.
  if (peerStatus()->status() == Bfd::OperState::adminDown) {
    startAdminDownHold();
  }
  handlePollSequence(true);
}

void AsyncSessionSm::ifIndexIs(U32 ifIndex) {
  if (ifIndex != this->ifIndex()) {
    SessionSm::ifIndexIs(ifIndex);
    handleIfIndex();
  }
}

void AsyncSessionSm::handleIfIndex() {
  ZEM_TRACE_CALL(8, " peer: {}, initialized: {}", peer(), initialized_);
  handleDelayedUpdateTx();
  handleDelayedUpdateRx();
}

// Unlike its IPv6 twin, an IPv4 status that comes or goes is not taken for a change of address.
void AsyncSessionSm::ipIntfStatusIs(Zem::Ptr<Ip::IpIntfStatus const> const& status) {
  bool const replaced = ipIntfStatus() && status;
  SessionSm::ipIntfStatusIs(status);
  if (ipIntfStatusLocal_.notifierIs(status) && replaced) {
    handleIpv4();
  }
}

void AsyncSessionSm::ip6IntfStatusIs(Zem::Ptr<Ip6::IntfStatus const> const& status) {
  SessionSm::ip6IntfStatusIs(status);
  if (ip6IntfStatusLocal_.notifierIs(status)) {
    handleIpv6();
  }
}

void AsyncSessionSm::handleIpv4() {
  ZEM_TRACE_CALL(8, " peer: {}, initialized: {}", peer(), initialized_);
  if (initialized_ && !peer().ip.isV6()) {
    doHandleIpChange();
  }
}

void AsyncSessionSm::handleIpv6() {
  ZEM_TRACE_CALL(8, " peer: {}, initialized: {}", peer(), initialized_);
  if (initialized_ && !peer().ip.isV4()) {
    doHandleIpChange();
  }
}

void AsyncSessionSm::doHandleIpChange() {
  ZEM_TRACE_CALL(8, " peer: {}", peer());
  // A tunnel's source is its tunnel's: the interface that it is listed under lends it nothing.
  if (peer().type == Bfd::SessionType::vxlan) {
    return;
  }
  if (usableSrcIp(sessionSrcIp())) {
    handleUpdateTxDelayed();
  } else {
    ZEM_TRACE(9, " clean up tx/rx session because ip6IntfStatus is unset and/or no valid IPv6 "
                 "address");
    sessionPathDown();
  }
}

Zem::Ptr<AsyncSessionSm>
asyncSessionSmFactory(SessionSm::Inputs const& inputs,
                      Zem::Ptr<Tumo::TimerWheel const> const& timerWheel,
                      Zem::Ptr<Bfd::PeerOperInfo> const& peerOperInfo,
                      Zem::Ptr<Bfd::KernelMirrorMsg> const& kernelMirrorMsg) {
  return AsyncSessionSm::AsyncSessionSmIs(inputs, timerWheel, peerOperInfo, kernelMirrorMsg);
}

} // namespace Vigil
