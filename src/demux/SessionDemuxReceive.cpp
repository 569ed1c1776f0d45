// The way in from the packet engine: one datagram for each pass, and each of its messages to the
// session that it names.
#include <cerrno>
#include <cstring>

#include "demux/NetlinkSm.h"
#include "demux/SessionDemuxSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

void SessionDemuxSm::bfdRead(L3::VrfName vrf) {
  ZEM_TRACE_CALL(9, " vrf: {}", vrf);
  Zem::Ptr<VrfRoot> const root = vrfRoot(vrf);
  ZEM_ASSERT(root);
  NetlinkSm& channel = *root->netlinkSm();
  ZEM_TRACE_CALL(9, " netlink fd: {}", channel.netlinkFd());
  int const error = readDatagram(channel);
  if (error == ENOBUFS) {
    recoverFromOverflow(*root);
  } else if (error != 0 && error != EAGAIN && error != EINTR) {
    ZEM_TRACE(9, "recvmsg len -1 error  errno : {} : {}", error, std::strerror(error));
    ZEM_FATAL("Unhandled socket error");
  }
}

int SessionDemuxSm::readDatagram(NetlinkSm& channel) {
  Pelix::MutableBytes const buffer(*netlinkBuffer_);
  EngineSocket::Received const received = channel.receive(buffer);
  if (received.error != 0) {
    return received.error;
  }
  if (!channel.isFromEngine(received)) {
    ++debugCounts_.debugImpostorDatagramCount;
    ZEM_TRACE(5, "Dropping a datagram that port {} sent as the engine of VRF {}",
              received.senderPort, channel.vrfName());
    return 0;
  }
  ZEM_ASSERT_TEXT(received.length <= buffer.size(), "Overlong message received");
  for (Message const& message : Pelix::NetlinkMessages(buffer.first(received.length))) {
    handleMessage(channel.vrfName(), message);
  }
  return 0;
}

void SessionDemuxSm::recoverFromOverflow(VrfRoot& root) {
  NetlinkSm& channel = *root.netlinkSm();
  ZEM_TRACE(7, "netlink fd {} got ENOBUFS, resyncing", channel.netlinkFd());
  if (int const error = readDatagram(channel)) {
    ZEM_TRACE(7, "After getting ENOBUFS, getting errno {}", error);
  }
  U32 const seq = channel.sendSync(false, false);
  // The answer that a pending sync waits for may be among what was lost.
  if (root.syncing()) {
    root.syncSeqIs(seq);
  }
}

void SessionDemuxSm::handleMessage(L3::VrfName const& vrf, Message const& message) {
  ZEM_TRACE(9, " nlmsg_type : {}", message.type());
  switch (message.type()) {
  case NLMSG_ERROR:
    return handleNlmsgError(vrf, message);
  case NLMSG_DONE:
    return handleNlmsgDone(vrf, message);
  case BfdMsgTxSetPacket::nlType:
    return withBody(&Self::handleTxSetPacket, vrf, message);
  case BfdMsgRxSetSession::nlType:
    return withBody(&Self::handleRxSetSession, vrf, message);
  case BfdMsgTxStats::nlType:
    // The counters answer a request, under its number.
    vrfRoot(vrf)->netlinkSm()->answeredIs(message.seq());
    return withBody(&Self::handleTxStats, vrf, message);
  case BfdMsgRxStats::nlType:
    return withBody(&Self::handleRxStats, vrf, message);
  case tickd_msg_rx_packet_change::nlType:
    return withBody(&Self::handleRxPacketChange, vrf, message);
  case BfdMsgSessionFailure::nlType:
    return withBody(&Self::handleSessionFailure, vrf, message);
  case NLMSG_NOOP:
  case BfdMsgRxDeleteSession::nlType:
  case BfdMsgGetStats::nlType:
  case BfdMsgSync::nlType:
  case BfdMsgSetDebugLevel::nlType:
  case BfdMsgTxPathReady::nlType:
    return;
  case moduleStatsNlType:
    return handleModuleStats(vrf, message);
  default:
    ZEM_FATAL("Unknown tickd message type");
  }
}

template <class Body>
void SessionDemuxSm::withBody(void (Self::*handler)(L3::VrfName const&, Body const&),
                              L3::VrfName const& vrf, Message const& message) {
  if (Body const* const body = bodyOf<Body>(message)) {
    (this->*handler)(vrf, *body);
  } else {
    ZEM_TRACE(5, "Dropping a message of type {} that is too short for its body", message.type());
  }
}

void SessionDemuxSm::handleNlmsgError(L3::VrfName const& vrf, Message const& message) {
  std::optional<int> const error = message.error();
  if (error) {
    vrfRoot(vrf)->netlinkSm()->answeredIs(message.seq());
  }
  if (error == 0) {
    ZEM_TRACE(9, "ACK response to TICKD request message seq: {}", message.seq());
    maybeFinalizeSync(vrf, message.seq());
  } else if (error) {
    ZEM_TRACE(9, "Error response to TICKD request message seq: {} errno : {} : {}", message.seq(),
              *error, std::strerror(-*error));
  }
}

void SessionDemuxSm::handleNlmsgDone(L3::VrfName const& vrf, Message const& message) {
  ZEM_TRACE(9, " received an NLMSG_DONE message seq: {}", message.seq());
  vrfRoot(vrf)->netlinkSm()->answeredIs(message.seq());
  maybeFinalizeSync(vrf, message.seq());
}

void SessionDemuxSm::handleTxSetPacket(L3::VrfName const& vrf, BfdMsgTxSetPacket const& body) {
  ZEM_TRACE(9, " received a TX_SET_PACKET message");
  if (syncing_ && !sessionSm(body.discriminator())) {
    deleteTickdTxPacket(vrf, body.discriminator());
  } else {
    doSsmDispatch(body.discriminator(), bodyBytes(body), BfdMsgType::txSetPacketMsg);
  }
}

void SessionDemuxSm::handleRxSetSession(L3::VrfName const& vrf, BfdMsgRxSetSession const& body) {
  ZEM_TRACE(9, " received a RX_SET_SESSION message");
  if (syncing_ && !sessionSm(body.discriminator())) {
    deleteTickdRxSession(vrf, body.discriminator());
  } else {
    doSsmDispatch(body.discriminator(), bodyBytes(body), BfdMsgType::rxSetSessionMsg);
  }
}

void SessionDemuxSm::handleSessionFailure(L3::VrfName const&, BfdMsgSessionFailure const& body) {
  ZEM_TRACE(9, " received a SESSION_FAILURE with disc {}", body.discriminator());
  doSsmDispatch(body.discriminator(), bodyBytes(body), BfdMsgType::sessionFailureMsg);
}

// The engine's own counters: nothing of the agent depends on them.
void SessionDemuxSm::handleModuleStats(L3::VrfName const&, Message const& message) {
  ZEM_TRACE(9, " nlmsg_type : {}", message.type());
}

void SessionDemuxSm::doSsmDispatch(Disc disc, Pelix::Bytes bfdMsg, BfdMsgType msgType) {
  if (Zem::Ptr<SessionSm> const session = sessionSm(disc)) {
    session->handleBfdMsg(bfdMsg, msgType);
  } else {
    ZEM_TRACE(8, "No such session with discriminator {}", disc);
  }
}

} // namespace Vigil
