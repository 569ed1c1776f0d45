// The way in from the packet engine: each message that a channel reads, to the session that it
// names.
#include <cstring>

#include "demux/NetlinkSm.h"
#include "demux/SessionDemuxSm.h"
#include "session/AsyncSessionSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

void SessionDemuxSm::handleImpostorDatagram(L3::VrfName const&) {
  ++debugCounts_.debugImpostorDatagramCount;
}

// The answer that a pending sync waits for may be among what was lost, and so may the neighbours'
// packets that kept a handshake going, which no replay brings back.
void SessionDemuxSm::handleResync(L3::VrfName const& vrf, U32 seq) {
  Zem::Ptr<VrfRoot> const root = vrfRoot(vrf);
  if (root && root->syncing()) {
    root->syncSeqIs(seq);
  }
  for (auto const& [disc, session] : sessionSm_) {
    if (auto const async = Zem::dynamicCast<AsyncSessionSm>(session);
        async && async->vrf() == vrf) {
      async->handleReportsLost();
    }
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
  maybeFinalizeSync(vrf, message.seq());
}

void SessionDemuxSm::handleTxSetPacket(L3::VrfName const& vrf, BfdMsgTxSetPacket const& body) {
  ZEM_TRACE(9, " received a TX_SET_PACKET message");
  if (syncing_ && !sessionSm(body.discriminator())) {
    // On a take-over the request may have gone while the last active side's agent was dead, so
    // that its engine still says what the session last said. That is a withdrawal too. So is a
    // packet that still says Up or Init after a restart, with no peer left for it: that of a
    // session that a take-over forgot as it began, and that the restart cut short before it could
    // say AdminDown. A peer that is requested again has a session for the neighbour to hear.
    if (active() && (ssoReconcile_ || saysMoreThanDown(body)) &&
        !requestedAgain(body.discriminator())) {
      holdOrphanedAdminDown(vrf, body);
    } else {
      deleteTickdTxPacket(vrf, body.discriminator());
    }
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
