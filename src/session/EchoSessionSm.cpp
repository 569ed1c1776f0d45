// What an echo session has the engine send and expect.
#include "session/EchoSessionSm.h"

#include "engine/BfdUtils.h"
#include "session/AsyncSessionSm.h"
#include "session/EngineRequests.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilEchoSessionSm");

namespace Vigil {

using Bfd::OperState;
using Bfd::PeerStatus;

constexpr U8 echoRxAuthFlags = 2;

EchoSessionSm::EchoSessionSm(Inputs const& inputs,
                             Zem::Ptr<Tumo::TimerWheel const> const& timerWheel)
    : ProtocolSessionSm(inputs, timerWheel) {
  handleInitialized();
}

void EchoSessionSm::handleInitialized() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  initializePktMgr();
  if (auto const intf = sessionDemuxSm()->statusPeer()->intfToPeerMap(peer().intf)) {
    SessionSm::ifIndexIs(intf->kernelIfIndex());
  }
  if (srcUdpPort() == 0) {
    setUdpSrcPort(0);
  }
  updateEchoTxRxInterval();
  handleEchoSphOn();
  maybeSetSession();
}

void EchoSessionSm::initializePktMgr() {
  HeadersInfo headers = controlHeadersInfo(
      peerStatus()->debugSeqNum() ? BfdAuthType::authDebugSeqNum : BfdAuthType::authReserved);
  // Routed by our own kernel, a packet to our own address would never leave.
  headers.hasL2 = true;
  pktMgr_ = bfdPacketsManagerFactory(peer(), headers);
}

void EchoSessionSm::ZemEchoPeerStatus::react(Change const& change) {
  change.on(PeerStatus::statusAttr, &Self::handleState);
  change.on(PeerStatus::detectMultAttr, &Self::handleDetectMult);
  change.on(PeerStatus::echoSphOnAttr, &Self::handleEchoSphOn);
  change.on(PeerStatus::echoActiveAttr, &Self::handleEchoActive);
  change.on(PeerStatus::requiredMinEchoRxIntervalAttr, &Self::handleComputeEchoTxRxInterval);
  change.on(PeerStatus::remoteMinEchoRxIntervalAttr, &Self::handleComputeEchoTxRxInterval);
  change.on(PeerStatus::debugSeqNumAttr, &Self::initializePktMgr);
  change.on(PeerStatus::localIpAttr, &Self::handleLocalIp);
}

void EchoSessionSm::ifIndexIs(U32 index) {
  if (index != ifIndex()) {
    SessionSm::ifIndexIs(index);
    handleIfIndex();
  }
}

void EchoSessionSm::handleIfIndex() {
  ZEM_TRACE_CALL(8, " for {} with ifIndex {}", peer(), ifIndex());
  maybeSetSession();
}

// Our frames are addressed to ourselves, so they follow the session's source address. Those that
// still carry an address that we have since lost never come back.
void EchoSessionSm::handleLocalIp() {
  ZEM_TRACE_CALL(8, " for {}, new local address: {}", peer(), peerStatus()->localIp());
  maybeSetSession();
}

void EchoSessionSm::handleState() {
  PeerStatus const& parent = *peerStatus();
  ZEM_TRACE_CALL(8, " for {}, new state: {}", peer(), parent.status());
  if (parent.status() != OperState::up && parent.echoActive() &&
      parent.localDiag() == Bfd::BfdDiagnostics::echoFunctionFailed) {
    handleEchoFailure();
  }
  maybeSetSession();
}

void EchoSessionSm::handleDetectMult() {
  ZEM_TRACE_CALL(8, " for {}, new detection multiplier: {}", peer(), peerStatus()->detectMult());
  maybeSetSession();
}

void EchoSessionSm::handleComputeEchoTxRxInterval() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  updateEchoTxRxInterval();
  maybeSetSession();
}

// No faster than the neighbour is willing to loop them (RFC 5880 6.8.9).
void EchoSessionSm::updateEchoTxRxInterval() {
  PeerStatus& parent = *peerStatus();
  parent.operEchoTxRxIntervalIs(
      std::max(parent.requiredMinEchoRxInterval(), parent.remoteMinEchoRxInterval()));
}

void EchoSessionSm::maybeSetSession() {
  PeerStatus const& parent = *peerStatus();
  ZEM_TRACE_CALL(8, " for {}", peer());
  ZEM_TRACE(9, " peerStatus()->status() {} echoOn {:d} ifIndex {} remoteMinEchoRxInterval {}",
            parent.status(), parent.echoOn(), ifIndex(), parent.remoteMinEchoRxInterval());
  if (parent.status() == OperState::up && ifIndex() != 0 && parent.remoteMinEchoRxInterval() != 0) {
    ZEM_TRACE(8, "  Creating/refreshing echo session");
    sendNetlinkMsg(BfdMsgType::txSetPacketMsg);
    handleEchoActive();
  } else {
    ZEM_TRACE(8, " Deleting echo session");
    cleanupSession();
  }
}

// Detection starts with the first return: a neighbour that loops nothing takes no session down.
void EchoSessionSm::handleEchoActive() {
  ZEM_TRACE_CALL(8, " for {}, echoActive: {:d}", peer(), peerStatus()->echoActive());
  echoArmedIs(peerStatus()->echoActive());
  updateSafetyTimer();
  sendNetlinkMsg(peerStatus()->echoActive() ? BfdMsgType::rxSetSessionMsg
                                            : BfdMsgType::rxDeleteSessionMsg);
}

void EchoSessionSm::cleanupSession() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  peerStatus()->echoActiveIs(false);
  sendNetlinkMsg(BfdMsgType::txDeletePacketMsg);
  sphSafetyTimer_.timeMinIs(Zem::endOfTime);
  forgetReturns();
}

void EchoSessionSm::finishSync() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  maybeSetSession();
  handleEchoActive();
}

void EchoSessionSm::prepareToDie() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  cleanupSession();
}

void EchoSessionSm::handleBfdMsg(std::span<U8 const> body, BfdMsgType msgType) {
  ZEM_TRACE_CALL(8, " for {} msg {}", peer(), msgType);
  switch (msgType) {
  case BfdMsgType::txSetPacketMsg:
    syncingIs(false);
    break;
  case BfdMsgType::rxSetSessionMsg:
    if (auto const* report = bodyOf<tickd_msg_rx_set_session>(body)) {
      handleRxSetSession(*report);
    }
    break;
  case BfdMsgType::rxPacketChangeMsg:
    if (auto const* report = bodyOf<tickd_msg_rx_packet_change>(body)) {
      handleRxPacketChange(*report);
    }
    break;
  case BfdMsgType::sessionFailureMsg:
    // The engine reports an echo's failure under the parent's discriminator, whose packet it
    // latches. One under the echo's own came from elsewhere.
    ZEM_TRACE_CALL(8, " ignored a failure that names the echo of {}", peer());
    break;
  default:
    ZEM_FATAL("0 && \"unhandled Bfd messages type\"");
  }
}

// A stopped timer in the engine's replay means that the echoes ended while the agent was away, and
// that the engine's failure message went unheard. So the parent fails now as it would have then,
// with the echo's diagnostic and a history entry. After a switchover it means nothing, because a
// standby runs no timers.
void EchoSessionSm::handleRxSetSession(tickd_msg_rx_set_session const& report) {
  ZEM_TRACE_CALL(8, " for {}", peer());
  OperState const state = peerStatus()->status();
  if (report.timerActive() || sessionDemuxSm()->ssoReconcile() ||
      (state != OperState::init && state != OperState::up)) {
    return; // a parent that is down already has its history entry
  }
  ZEM_TRACE(8, "  Session failed because of echo timer expired for peer {}", peer());
  auto const parent =
      Zem::dynamicCast<AsyncSessionSm>(sessionDemuxSm()->sessionSm(peerStatus()->localDisc()));
  if (parent) {
    parent->handleSessionFailureDiag(Bfd::BfdDiagnostics::echoFunctionFailed);
  } else {
    peerStatus()->statusIs(OperState::down);
  }
}

void EchoSessionSm::sendNetlinkMsg(BfdMsgType msgType) {
  ZEM_TRACE_CALL(8, " for {}", peer());
  if (syncing()) {
    ZEM_TRACE(9, "  Skipping send while syncing");
  } else if (msgType == BfdMsgType::txSetPacketMsg) {
    sendTxSetPacket();
  } else if (msgType == BfdMsgType::txDeletePacketMsg) {
    sendTxDeletePacket();
  } else if (msgType == BfdMsgType::rxSetSessionMsg) {
    sendRxSetSession();
  } else if (msgType == BfdMsgType::rxDeleteSessionMsg) {
    sendRxDeleteSession();
  }
}

void EchoSessionSm::sendTxSetPacket() {
  refreshTxSetPacket(*pktMgr_, txEntry(), ifIndex());
  if (!updateTxSetPacketHdrs()) {
    return;
  }
  ZEM_TRACE(9, " setting tx session for peer {} disc: {} nlMsg: {}", peer(), echoDisc(),
            dumpPktHex(pktMgr_->txSetPacketBuffer()));
  sessionDemuxSm()->sendBfdNetlinkMessage(txVrf(), nlHeader(pktMgr_->txSetPacketBuffer()));
  echoTx_ = true;
  ++sphCount_;
}

// From us to us, by way of the neighbour's MAC address (RFC 5881 section 4).
bool EchoSessionSm::updateTxSetPacketHdrs() {
  SessionDemux& demux = *sessionDemuxSm();
  auto const intfStatus = demux.ethIntfStatusDir()->intfStatus(peer().intf);
  if (!intfStatus) {
    ZEM_TRACE(7, "Couldn't find intfStatus for intf.{}", peer().intf);
    return false;
  }
  Pelix::IpGenAddr const ip = sessionSrcIp();
  if (!usableSrcIp(ip)) {
    return false;
  }
  Pelix::EthAddr const dstMac = neighbourMac();
  ZEM_TRACE(9, "echoDisc {} dst mac found is {}", echoDisc(), dstMac);
  if (dstMac.isZero()) {
    waitForNeighbour();
    return false;
  }
  framedNeighbourMacIs(dstMac);
  pktMgr_->updateHdrs(ip, ip, srcUdpPort(), bfdEchoPort, intfStatus->addr(), dstMac, 0);
  ZEM_TRACE(9, "Start sending tx_set_packet for {} {} {} srcUdpPort {}", ip, intfStatus->addr(),
            dstMac, srcUdpPort());
  return true;
}

Pelix::EthAddr EchoSessionSm::neighbourMac() const {
  SessionDemux const& demux = *sessionDemuxSm();
  return isMicroSession() ? demux.peerEthAddrForLag(peer()) : demux.peerEthAddrForPeer(peer());
}

// The engine keeps the frame's turn, and the detection time goes on.
void EchoSessionSm::readdressFrame() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  if (echoTx_) {
    sendNetlinkMsg(BfdMsgType::txSetPacketMsg);
  }
}

void EchoSessionSm::waitForNeighbour() {
  ZEM_TRACE(7, "Couldn't find mac when setting txPacket, add myself to arpWaiter.");
  sessionDemuxSm()->doAddToArpWaiter(peer(), echoDisc());
  if (!sessionDemuxSm()->ssoReconcile()) {
    cleanupSession();
  }
}

void EchoSessionSm::sendTxDeletePacket() {
  pktMgr_->txDeletePacket()->headerIs(echoDisc());
  sessionDemuxSm()->sendBfdNetlinkMessage(txVrf(), nlHeader(pktMgr_->txDeletePacketBuffer()));
  echoTx_ = false;
}

void EchoSessionSm::sendRxSetSession() {
  refreshRxSetSession(*pktMgr_, rxEntry(), /*timerActive=*/true);
  ZEM_TRACE(9, "Start sending rx packets for peer {} nlMsg:{}", peer(),
            dumpPktHex(pktMgr_->rxSetSessionBuffer()));
  sessionDemuxSm()->sendBfdNetlinkMessage(vrf(), nlHeader(pktMgr_->rxSetSessionBuffer()));
}

void EchoSessionSm::sendRxDeleteSession() {
  pktMgr_->rxDeleteSession()->headerIs(echoDisc());
  sessionDemuxSm()->sendBfdNetlinkMessage(vrf(), nlHeader(pktMgr_->rxDeleteSessionBuffer()));
}

// Only we read the payload. Shaped as a control packet, it names us to our own engine.
Bfd::TxSetPacketEntry EchoSessionSm::txEntry() const {
  PeerStatus const& parent = *peerStatus();
  Bfd::BfdHeader header;
  header.versionIs(bfdVersion);
  header.diagIs(parent.localDiag());
  header.stateIs(parent.status());
  header.detectMultIs(usableDetectMult());
  return {.localDisc = echoDisc(),
          .remoteDisc = echoDisc(),
          .peer = peer(),
          .header = echoDisc(),
          .type = static_cast<U16>(BfdTxSessionType::txSessionL2),
          .jitterType = static_cast<U16>(txJitter()),
          .period = parent.operEchoTxRxInterval().microseconds(),
          .latchOffset = pktMgr_->headersInfo().bfdOffset(),
          .latchPeriod = parent.operEchoTxRxInterval().microseconds(),
          .latchState = OperState::down,
          .authType = static_cast<U8>(pktMgr_->headersInfo().authType),
          .bfdHeader = header.value(),
          .minTxIntv = parent.desiredMinTxInterval().microseconds(),
          .minRxIntv = parent.requiredMinRxInterval().microseconds(),
          .echoRxIntv = parent.requiredMinEchoRxInterval().microseconds()};
}

// The failure is the parent's: it is its packet that is latched, and it that is told.
Bfd::RxSetSessionEntry EchoSessionSm::rxEntry() const {
  PeerStatus const& parent = *peerStatus();
  return {.localDisc = echoDisc(),
          .peer = peer(),
          .header = echoDisc(),
          .type = static_cast<U8>(BfdRxSessionType::rxSessionEcho),
          .multiplier = usableDetectMult(),
          .latchDiagnostic = Bfd::BfdDiagnostics::echoFunctionFailed,
          .latchTxPacket0 = parent.localDisc(),
          .period = parent.operEchoTxRxInterval().microseconds(),
          .authFlags = echoRxAuthFlags,
          .failureHeader = parent.localDisc(),
          .failureIntfId = peer().intf.intfId(),
          .failureAddrFamily = peer().ip.af(),
          .failureIpAddr = peer().ip.v4Addr(),
          .failureIp6Addr = peer().ip.v6Addr(),
          .failureDiagnostic = Bfd::BfdDiagnostics::echoFunctionFailed};
}

Zem::Ptr<EchoSessionSm> echoSessionSmFactory(SessionSm::Inputs const& inputs,
                                             Zem::Ptr<Tumo::TimerWheel const> const& timerWheel) {
  return EchoSessionSm::EchoSessionSmIs(inputs, timerWheel);
}

} // namespace Vigil
