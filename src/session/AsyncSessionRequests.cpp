// The asynchronous session: what its requests to the engine hold. Each is made from the record
// that the engine mirror then keeps for the standby supervisor.
#include "session/AsyncSessionSm.h"

#include "engine/BfdUtils.h"
#include "session/EngineRequests.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilAsyncSessionSm");

namespace Vigil {

using Bfd::BfdDiagnostics;
using Bfd::OperState;

void AsyncSessionSm::initializePktMgr() {
  ZEM_TRACE_CALL(8, " peer: {}", peer());
  bool const debugSeqNum = peerStatus()->debugSeqNum();
  pktMgrIs(peer(), controlHeadersInfo(debugSeqNum ? BfdAuthType::authDebugSeqNum
                                                  : BfdAuthType::authReserved));
}

void AsyncSessionSm::pktMgrIs(Bfd::Peer const& peer, HeadersInfo const& headersInfo) {
  if (!pktMgr_ || pktMgr_->peer() != peer || pktMgr_->headersInfo() != headersInfo) {
    pktMgr_ = bfdPacketsManagerFactory(peer, headersInfo);
  }
}

Bfd::BfdHeader AsyncSessionSm::controlHeader(bool poll, bool final) const {
  ZEM_ASSERT_TEXT(!(poll && final), "Attempted to set packet with poll and final");
  Bfd::PeerStatus const& status = *peerStatus();
  Bfd::BfdHeader header;
  header.versionIs(bfdVersion);
  header.diagIs(status.localDiag());
  header.stateIs(status.status());
  header.pollIs(poll);
  header.finalIs(final);
  header.demandIs(status.demandMode());
  header.detectMultIs(usableDetectMult());
  header.lengthIs(sizeof(BfdPkt));
  return header;
}

Bfd::TxSetPacketEntry AsyncSessionSm::txSetPacketEntry(Bfd::BfdHeader header) const {
  Bfd::PeerStatus const& status = *peerStatus();
  HeadersInfo const& headers = pktMgr_->headersInfo();
  auto const type =
      isMicroSession() ? BfdTxSessionType::txSessionL2 : BfdTxSessionType::txSessionIp;
  return {
      .localDisc = disc(),
      .remoteDisc = status.remoteDisc(),
      .peer = peer(),
      .header = disc(),
      .type = static_cast<U16>(type),
      .jitterType = static_cast<U16>(txJitter()),
      .period = status.operTxInterval().microseconds(),
      .latchOffset = headers.bfdOffset(),
      .latchPeriod = status.operTxInterval().microseconds(),
      .latchState = OperState::down,
      .authType = static_cast<U8>(headers.authType),
      .bfdHeader = header.value(),
      .minTxIntv = advertisedMinTxInterval().microseconds(),
      .minRxIntv = status.requiredMinRxInterval().microseconds(),
      .echoRxIntv = status.requiredMinEchoRxInterval().microseconds(),
  };
}

// The neighbour times us out by what we advertise at once, if that is faster (RFC 5880 6.8.4). So
// while what it requires is only assumed, the pace may be slower than we would have it, and a
// faster one is advertised only once it is sent.
Bfd::BfdInterval AsyncSessionSm::advertisedMinTxInterval() const {
  Bfd::PeerStatus const& status = *peerStatus();
  if (status.status() != OperState::up) {
    return defaultMinTxInterval;
  }
  return requirementAssumed_ ? std::max(status.desiredMinTxInterval(), status.operTxInterval())
                             : status.desiredMinTxInterval();
}

// On expiry the engine turns our own packet to Down by itself, and then returns the failure
// message.
Bfd::RxSetSessionEntry AsyncSessionSm::rxSetSessionEntry() const {
  Bfd::PeerStatus const& status = *peerStatus();
  constexpr auto expired = BfdDiagnostics::controlDetectionTimeExpired;
  return {
      .localDisc = disc(),
      .remoteDisc = status.remoteDisc(),
      .peer = peer(),
      .header = disc(),
      .type = static_cast<U8>(BfdRxSessionType::rxSessionBfd),
      .multiplier = usableDetectMult(),
      .latchDiagnostic = expired,
      .latchTxPacket0 = disc(),
      .period = toMicroseconds(status.detectTime(), usableDetectMult()),
      .authType = static_cast<U8>(BfdAuthType::authReserved),
      .authFlags = 1,
      .failureHeader = disc(),
      .failureIntfId = peer().intf.intfId(),
      .failureAddrFamily = peer().ip.af(),
      .failureIpAddr = peer().ip.v4Addr(),
      .failureIp6Addr = peer().ip.v6Addr(),
      .failureDiagnostic = expired,
  };
}

// The neighbour's Detect Mult that the detection time is made of, for the engine to lengthen it by
// a raised one that we have yet to read; 0 where it is made of another: our own in Demand mode, or
// one that a resumed session took from the engine's time.
U8 AsyncSessionSm::detectTimeMultiplier() const {
  Bfd::PeerStatus const& status = *peerStatus();
  return status.demandMode() || detectTimeAssumed_ ? 0 : status.remoteDetectMult();
}

bool AsyncSessionSm::updateTxSetPacketHdrs() {
  auto const path = resolveControlPath();
  if (!path) {
    return false;
  }
  Pelix::IpGenAddr const srcIp = doGetAndSaveSessionSrcIp();
  if (!usableSrcIp(srcIp) || isIpConflict(srcIp)) {
    return false;
  }
  addressFrame(*pktMgr_, srcIp, *path);
  return true;
}

bool AsyncSessionSm::maySend(BfdMsgType type) const {
  ZEM_TRACE_CALL(8, " peer: {}, disc: {}, type: {}", peer(), disc(), type);
  if (syncing()) {
    ZEM_TRACE_CALL(9, " Skipping sending netlink msg while syncing : {}", type);
    return false;
  }
  // A tunnel's session has no requests before it has a tunnel. One that was released in the middle
  // of a handler has deleted its entries, and nobody would delete new ones.
  return pktMgr_ && reacting();
}

void AsyncSessionSm::sendNetlinkMsg(BfdMsgType type) {
  if (!maySend(type)) {
    return;
  }
  switch (type) {
  case BfdMsgType::txSetPacketMsg:
    return sendTxSetPacket();
  case BfdMsgType::txDeletePacketMsg:
    return sendTxDeletePacket();
  case BfdMsgType::rxSetSessionMsg:
    return sendRxSetSession();
  case BfdMsgType::rxDeleteSessionMsg:
    return sendRxDeleteSession();
  default:
    ZEM_FATAL("Unable to send unsupported Bfd msg type");
  }
}

bool AsyncSessionSm::sendFrame(Bfd::TxSetPacketEntry const& entry) {
  refreshTxSetPacket(*pktMgr_, entry, ifIndex());
  if (!updateTxSetPacketHdrs()) {
    ZEM_TRACE_CALL(9, " error when updating TxSetPacket header.");
    return false;
  }
  auto const& buffer = pktMgr_->txSetPacketBuffer();
  ZEM_TRACE_CALL(9, " setting tx session for peer {} nlMsg: {}", peer(), dumpPktHex(buffer));
  sessionDemuxSm()->sendBfdNetlinkMessage(txVrf(), nlHeader(buffer));
  return true;
}

void AsyncSessionSm::sendFrameDelete(U32 header) {
  ZEM_TRACE_CALL(9, " deleting tx session for peer {}", peer());
  pktMgr_->txDeletePacket()->headerIs(header);
  sessionDemuxSm()->sendBfdNetlinkMessage(txVrf(), nlHeader(pktMgr_->txDeletePacketBuffer()));
}

void AsyncSessionSm::setKernelMirrorMsgTx(Bfd::TxSetPacketEntry const& entry) {
  ZEM_TRACE_CALL(8, " setTx disc {}", disc());
  kernelMirrorMsg_->txIs(entry);
}

void AsyncSessionSm::setKernelMirrorMsgRx(Bfd::RxSetSessionEntry const& entry) {
  ZEM_TRACE_CALL(8, " setRx disc {}", disc());
  kernelMirrorMsg_->rxIs(entry);
}

// A frame that cannot be made now, for want of an address or a neighbour, waits for them. Until
// then the engine goes on with the last one, unless that one claims a state that we have left, and
// the intervals that the frame advertises reach the engine only when it is made.
void AsyncSessionSm::sendTxSetPacket() {
  auto const entry = txSetPacketEntry(controlHeader(peerStatus()->polling(), false));
  U32 const request = sessionDemuxSm()->nextRequest(vrf());
  if (sendFrame(entry)) {
    if (proposedAt_ > std::exchange(framedAt_, Zem::now())) {
      proposedAt_ = framedAt_;
    }
    supersedeOnceFramed(request);
    setKernelMirrorMsgTx(entry);
    releaseHeldInterval();
    ZEM_TRACE_CALL(9, " asyncSending: True, {}", peer());
    peerStatus()->asyncSendingIs(true);
    ++debugCounts_.debugTxSetPacketCount;
    return;
  }
  noteUnframed(entry);
  if (peerStatus()->asyncSending() && sentState() != peerStatus()->status()) {
    sendTxDeletePacket();
  }
}

Bfd::OperState AsyncSessionSm::sentState() const {
  return Bfd::BfdHeader(kernelMirrorMsg_->tx(disc()).bfdHeader).state();
}

void AsyncSessionSm::sendTxDeletePacket() {
  sendFrameDelete(disc());
  kernelMirrorMsg_->txDel(disc());
  ZEM_TRACE_CALL(9, " asyncSending: False, {}", peer());
  peerStatus()->asyncSendingIs(false);
  ++debugCounts_.debugTxDeletePacketCount;
}

// A period of 0 has the engine send the frame once, now. The standby never hears of it.
void AsyncSessionSm::sendOobTxPacket(bool poll, bool final) {
  if (!maySend(BfdMsgType::txSetPacketMsg)) {
    return;
  }
  auto entry = txSetPacketEntry(controlHeader(poll, final));
  entry.header = oobDiscriminator;
  entry.period = 0;
  if (sendFrame(entry)) {
    ++debugCounts_.debugOobTxSetPacketCount;
  }
  sendFrameDelete(oobDiscriminator);
  ++debugCounts_.debugOobTxDeletePacketCount;
}

void AsyncSessionSm::sendRxSetSession() {
  auto const entry = rxSetSessionEntry();
  if (entry.period == 0) {
    ZEM_TRACE_CALL(9, " Not setting rx session because period == 0");
    return;
  }
  refreshRxSetSession(*pktMgr_, entry, true);
  pktMgr_->rxSetSession()->remoteMultiplierIs(detectTimeMultiplier());
  setKernelMirrorMsgRx(entry);
  auto const& buffer = pktMgr_->rxSetSessionBuffer();
  ZEM_TRACE_CALL(9, " setting rx session for peer {} nlMsg: {}", peer(), dumpPktHex(buffer));
  sessionDemuxSm()->sendBfdNetlinkMessage(vrf(), nlHeader(buffer));
  ZEM_TRACE_CALL(9, " asyncReceiving: True, {}", peer());
  peerStatus()->asyncReceivingIs(true);
  ++debugCounts_.debugRxSetSessionCount;
}

void AsyncSessionSm::sendRxDeleteSession() {
  kernelMirrorMsg_->rxDel(disc());
  ZEM_TRACE_CALL(9, " deleting rx session for peer {}", peer());
  pktMgr_->rxDeleteSession()->headerIs(disc());
  sessionDemuxSm()->sendBfdNetlinkMessage(vrf(), nlHeader(pktMgr_->rxDeleteSessionBuffer()));
  ZEM_TRACE_CALL(9, " asyncReceiving: False, {}", peer());
  peerStatus()->asyncReceivingIs(false);
  ++debugCounts_.debugRxDeleteSessionCount;
}

} // namespace Vigil
