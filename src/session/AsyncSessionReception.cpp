// The asynchronous session: the engine's messages, and the state machine that received control
// packets drive (RFC 5880 6.8.6).
#include "session/AsyncSessionSm.h"

#include "engine/BfdUtils.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilAsyncSessionSm");

namespace Vigil {

using Bfd::BfdDiagnostics;
using Bfd::OperState;

namespace {

// RFC 5880 6.2. In AdminDown a session discards what it receives.
OperState nextState(OperState local, OperState received) {
  using enum OperState;
  // clang-format off
  constexpr OperState table[4][4] = {
      // received:     AdminDown  Down       Init       Up
      /* AdminDown */ {adminDown, adminDown, adminDown, adminDown},
      /* Down      */ {down,      init,      up,        down},
      /* Init      */ {down,      init,      up,        up},
      /* Up        */ {down,      down,      up,        up},
  };
  // clang-format on
  return table[static_cast<size_t>(local)][static_cast<size_t>(received)];
}

// Only an exact 0 tells us to stop sending, so less than a millisecond must not round down to it.
Bfd::BfdInterval remoteMinRxInterval(BfdPkt const& pkt) {
  U32 const least = pkt.minRxIntvU32() == 0 ? 0 : 1;
  return Bfd::BfdInterval::limited(std::max(pkt.minRxIntvInMillisecond(), least));
}

// A code without a name would be published, and then make the whole stored state unreadable.
BfdDiagnostics publishable(BfdDiagnostics diagnostic) {
  return diagnostic <= BfdDiagnostics::reverseConcatenatedPathDown
             ? diagnostic
             : BfdDiagnostics::controlDetectionTimeExpired;
}

// The engine's failure goes with a timer that expired unheard. It says whether the neighbour had
// signalled its end first.
BfdDiagnostics expiryOf(Pelix::Bytes body) {
  auto const* report = bodyOf<tickd_msg_rx_set_session>(body);
  auto const failure = report ? Pelix::NetlinkMessage::parse(trailerOf(*report)) : std::nullopt;
  auto const* found = failure && failure->type() == BfdMsgSessionFailure::nlType
                          ? bodyOf<BfdMsgSessionFailure>(failure->payload())
                          : nullptr;
  return found ? publishable(found->diagnostic()) : BfdDiagnostics::controlDetectionTimeExpired;
}

} // namespace

void AsyncSessionSm::handleBfdMsg(std::span<U8 const> body, BfdMsgType type) {
  if (!initialized_) {
    return;
  }
  // A client that hears of a state change may withdraw the peer on the spot.
  Zem::Ptr<AsyncSessionSm> const keepAlive = this;
  switch (type) {
  case BfdMsgType::txSetPacketMsg:
    return handleTxSetPacket(body);
  case BfdMsgType::rxSetSessionMsg:
    return handleRxSetSession(body);
  case BfdMsgType::rxPacketChangeMsg:
    return handleRxBfdPkt(body);
  case BfdMsgType::sessionFailureMsg:
    return handleSessionFailure(body);
  case BfdMsgType::txStatsMsg:
    return handleInitDetectionAnswered();
  default:
    ZEM_FATAL("unhandled Bfd message type");
  }
}

// The engine replays a session's packet after its detection timer, so there is no more to learn.
// But a member sends on its port's channel and is timed out on its aggregate's, and the port's
// channel may come first: it waits for its timer there, or for the end of that channel's replay.
void AsyncSessionSm::handleTxSetPacket(Pelix::Bytes body) {
  auto const* report = bodyOf<tickd_msg_tx_set_packet>(body);
  if (syncing() && report && report->latchOffset() <= report->packetLength()) {
    replayed_ = true;
    auto const engineInterval = Bfd::BfdInterval::limited(report->period() / 1000);
    auto const* sent = Pelix::overlay<BfdPkt>(trailerOf(*report).subspan(report->latchOffset()));
    replayedHeader_ = sent ? std::optional(sent->header()) : std::nullopt;
    if (txVrf() != vrf() && !engineDetection_) {
      replayedBeforeTimer_ = {sent ? std::optional(*sent) : std::nullopt, engineInterval};
      return;
    }
    resumeFromEngine(sent, engineInterval);
  }
  engineDetection_.reset();
  syncingIs(false);
}

// The Poll that the engine sends may not have been on the wire yet, and the neighbour's next Final
// may answer one of a process before, with other intervals. So, as after a Poll that we replace
// ourselves, none counts until our own have been sent: since we know them to have been sent, as
// after a take-over, or else from now.
void AsyncSessionSm::resumeFromEngine(BfdPkt const* sent, Bfd::BfdInterval engineInterval) {
  if (sent) {
    resumeHandshake(*sent, engineInterval);
    resumeRequiredInterval(*sent);
    resumeEndedPoll(*sent);
  }
  resumeTxInterval(engineInterval);
  if (sent && sent->poll()) {
    supersedePoll(sessionDemuxSm()->sentSince(disc()));
  }
}

void AsyncSessionSm::resumeFromReplayedPacket() {
  if (auto const replayed = std::exchange(replayedBeforeTimer_, std::nullopt)) {
    resumeFromEngine(replayed->first ? &*replayed->first : nullptr, replayed->second);
    engineDetection_.reset();
  }
}

// The stored state is a little older than the engine's, so the last process may have died with the
// neighbour already Up and the session still stored as Down, or as Init. Init leaves that neighbour
// Up, and claims nothing until its next packet. Or it may have died with the session already Down,
// as when the neighbour had said AdminDown, and the session still stored as Up: it ends as it did.
// Or already on its way back, in Init, or even Up again with a new session of the neighbour's, and
// still stored as Up with the old one.
void AsyncSessionSm::resumeHandshake(BfdPkt const& sent, Bfd::BfdInterval engineInterval) {
  bool const answered = sent.stateEnum() == OperState::init || sent.stateEnum() == OperState::up;
  bool const storedUp = peerStatus()->status() == OperState::up;
  bool const upWithAnother =
      sent.stateEnum() == OperState::up && sent.yourDiscU32() != peerStatus()->remoteDisc();
  if (storedUp && sent.stateEnum() == OperState::down) {
    peerStatus()->remoteDiscIs(sent.yourDiscU32());
    handleSessionFailureDiag(publishable(sent.diagEnum()));
  } else if (storedUp && (sent.stateEnum() == OperState::init || upWithAnother)) {
    resumeFallen(sent, engineInterval);
  } else if (behindSinceStart_ && answered) {
    resumeAnswered(sent, engineInterval);
  }
}

void AsyncSessionSm::resumeAnswered(BfdPkt const& sent, Bfd::BfdInterval engineInterval) {
  peerStatus()->remoteDiscIs(sent.yourDiscU32());
  if (sent.stateEnum() == OperState::up && engineDetection_) {
    resumeUp(sent, engineInterval);
  } else {
    resumeInit(sent);
  }
}

// A session in Init has answered a neighbour that said Down, and so sends no faster than once a
// second (RFC 5880 6.8.3). What was stored of its pace may be older, from before a failure, and
// would time it out long before its next packet is due.
void AsyncSessionSm::resumeInit(BfdPkt const& sent) {
  Bfd::PeerStatus& status = *peerStatus();
  if (sent.stateEnum() == OperState::init) {
    status.remoteDesiredTxIntervalIs(
        std::max(status.remoteDesiredTxInterval(), defaultMinTxInterval));
  }
  status.statusIs(OperState::init);
}

// A session comes to Init only from Down, on the neighbour's Down, and the engine's frame answers
// that neighbour, under the discriminator that it said: maybe a new session of it, the old one
// gone. To the session stored Up, that Down says that the neighbour signalled its end (RFC 5880
// 6.8.6), so it falls as it would have fallen on hearing it, and resumes the handshake in Init.
// Left Up, it would claim Up to a session that has not heard of it, and take the silence for a
// failure of the path once the detection time ran out. An Up frame that names another session of
// the neighbour's than the stored one came of such a Down too: that session began in Down, and
// ours could take it up only by falling. So it falls the same way, and resumes Up with the session
// that the frame names, as one that the engine has Up and the store does not. Left Up with the old
// one, its packets would name a session that is gone, which the neighbour discards (RFC 5880
// 6.8.6), and the neighbour would time out a live path.
void AsyncSessionSm::resumeFallen(BfdPkt const& sent, Bfd::BfdInterval engineInterval) {
  peerStatus()->peerStateIs(OperState::down);
  applyStateTable(OperState::down);
  resumeAnswered(sent, engineInterval);
}

// Init, though, would fall at once to the pace of a session that is not Up, and a neighbour whose
// agent is away goes on timing us out by the one that it knows. So a session that the engine has
// Up, and times out, is resumed Up. What the neighbour last said is not stored, but the engine's
// timer says by what we time it out, and the engine's pace the most that it requires of us. The
// packet says what we proposed last, which stays in force until the Final of our first Poll.
void AsyncSessionSm::resumeUp(BfdPkt const& sent, Bfd::BfdInterval engineInterval) {
  Bfd::PeerStatus& status = *peerStatus();
  detectTimeAssumed_ = true;
  status.remoteDetectMultIs(engineDetection_->multiplier);
  status.remoteDesiredTxIntervalIs(engineDetection_->interval);
  if (engineInterval != 0) {
    status.remoteMinRxIntervalIs(engineInterval);
    requirementAssumed_ = true;
  }
  desiredMinTxInterval_ = Bfd::BfdInterval::limited(sent.minTxIntvInMillisecond());
  requiredMinRxInterval_ = Bfd::BfdInterval::limited(sent.minRxIntvInMillisecond());
  status.pollingIs(true);
  status.statusIs(OperState::up);
}

// A stopped timer expired while nobody was listening, unless it is one that the standby programmed.
// A running one whose failure says that the neighbour signalled its end heard AdminDown last, and
// so did one that a standby programmed, heard while it took over.
void AsyncSessionSm::handleRxSetSession(Pelix::Bytes body) {
  auto const* report = Pelix::overlay<tickd_msg_rx_set_session>(body);
  if (!report) {
    ZEM_TRACE_CALL(9, " truncated message for peer {}", peer());
    return;
  }
  if (!report->timerActive() && !sessionDemuxSm()->ssoReconcile()) {
    return handleEngineExpiry(expiryOf(body));
  }
  bool const timing = report->timerActive() || sessionDemuxSm()->ssoReconcile();
  if (timing && expiryOf(body) == BfdDiagnostics::neighborSignaledSessionDown) {
    handleUnheardAdminDown();
  } else if (syncing() || peerStatus()->polling()) {
    // A member's packet may have been replayed first, on another channel, and ended its sync.
    resumeDetectTime(U64{report->period()} * report->multiplier());
    // Rounded up: the period need not be whole milliseconds, and the time that it gives must be
    // no shorter than the engine's.
    if (syncing() && report->multiplier() != 0 && report->period() >= 1000) {
      engineDetection_ = {Bfd::BfdInterval::limited((U64{report->period()} + 999) / 1000),
                          report->multiplier()};
    }
    if (syncing() && replayedBeforeTimer_) {
      resumeFromReplayedPacket();
      syncingIs(false);
    }
  }
}

// The agent was away, or lost the engine's report, when the packet came, and the neighbour has said
// nothing since: the session ends as that packet would have ended it (RFC 5880 6.8.6), before a
// take-over or the end of the timer could call the silence a failure of the path. What the engine
// still sends for it is no handshake to resume.
void AsyncSessionSm::handleUnheardAdminDown() {
  behindSinceStart_ = false;
  Bfd::PeerStatus& status = *peerStatus();
  if (status.status() == OperState::adminDown) {
    return;
  }
  status.peerStateIs(OperState::adminDown);
  // Found Down, as when it came Up too late to be stored: it is Down as the neighbour said.
  if (status.status() == OperState::down) {
    status.localDiagIs(BfdDiagnostics::neighborSignaledSessionDown);
  }
  applyStateTable(OperState::adminDown);
}

// The engine says that the neighbour signalled its end only when its last packet said AdminDown,
// which our agent may have been away to hear: it went down on purpose.
void AsyncSessionSm::handleEngineExpiry(BfdDiagnostics diag) {
  if (diag == BfdDiagnostics::neighborSignaledSessionDown &&
      peerStatus()->status() != OperState::adminDown) {
    peerStatus()->peerStateIs(OperState::adminDown);
  }
  handleSessionFailureDiag(diag);
}

void AsyncSessionSm::handleSessionFailure(Pelix::Bytes body) {
  if (auto const* failure = Pelix::overlay<BfdMsgSessionFailure>(body)) {
    handleEngineExpiry(publishable(failure->diagnostic()));
  } else {
    ZEM_TRACE_CALL(9, " truncated message for peer {}", peer());
  }
}

void AsyncSessionSm::handleRxBfdPkt(Pelix::Bytes body) {
  auto const* message = bodyOf<tickd_msg_rx_packet_change>(body);
  auto const packet = message ? ReceivedPacket::parse(*message) : std::nullopt;
  if (!packet || !doValidateBfdPacket(*packet)) {
    ZEM_TRACE(9, "Invalid BFD packet. Dropping it.");
    return;
  }
  BfdPkt const& pkt = packet->bfdPkt();
  recordRemoteFields(pkt);
  if (peerStatus()->status() == OperState::adminDown) {
    ZEM_TRACE(9, "BFD session state is adminDown. Discard Bfd packet.");
    return;
  }
  applyStateTable(pkt.stateEnum());
  // Each packet that keeps us in Init shows that the neighbour is still there.
  handleInitDetection();
  if (pkt.final()) {
    handleRemoteFinal();
  }
  if (pkt.poll()) {
    handleRemotePoll();
  }
  handleUpdateTxDelayed();
}

bool AsyncSessionSm::doValidateBfdPacket(ReceivedPacket const& packet) {
  if (BfdPktFault const fault = bfdPktFault(packet.payload); fault != BfdPktFault::none) {
    ZEM_TRACE(9, "Malformed control packet: {}", fault);
    return false;
  }
  BfdPkt const& pkt = packet.bfdPkt();
  OperState const state = pkt.stateEnum();
  if (pkt.yourDiscU32() == 0 && (state == OperState::init || state == OperState::up)) {
    ZEM_TRACE(9, "Your Discriminator is 0 but State is not Down or AdminDown. Actual state is {}",
              state);
    return false;
  }
  if (pkt.authentication()) {
    ZEM_TRACE(9, "Authentication bit is set.");
    return false;
  }
  bool const portFits = validateSessionTypeUdpPort(peer().type, packet.dstPort);
  // A neighbour that has just changed to our mode still says AdminDown in its old one. And while we
  // are Up the modes agree: the engine would hand up no packet to take a straggler's mark away.
  if (portFits || (state != OperState::adminDown && peerStatus()->status() != OperState::up)) {
    peerStatus()->rxDstUdpMismatchIs(!portFits);
  }
  if (!portFits) {
    ZEM_TRACE(9, "sessionType {} incompatible with udpPort {}", peer().type, packet.dstPort);
  }
  return portFits;
}

void AsyncSessionSm::recordRemoteFields(BfdPkt const& pkt) {
  Bfd::PeerStatus& status = *peerStatus();
  requirementAssumed_ = false;
  detectTimeAssumed_ = false;
  status.remoteDiscIs(pkt.myDiscU32());
  status.peerStateIs(pkt.stateEnum());
  status.remoteDemandModeIs(pkt.demand());
  status.remoteMinRxIntervalIs(remoteMinRxInterval(pkt));
  status.remoteMinEchoRxIntervalIs(Bfd::BfdInterval::limited(pkt.echoRxIntvInMillisecond()));
  status.remoteDetectMultIs(pkt.detectMult());
  status.remoteDesiredTxIntervalIs(Bfd::BfdInterval::limited(pkt.minTxIntvInMillisecond()));

  status.lastHeaderIs(pkt.header());
  status.lastMyDiscIs(pkt.myDisc());
  status.lastYourDiscIs(pkt.yourDisc());
  status.lastMinTxIntvIs(pkt.minTxIntv());
  status.lastMinRxIntvIs(pkt.minRxIntv());
  status.lastEchoRxIntvIs(pkt.echoRxIntv());
}

void AsyncSessionSm::applyStateTable(OperState received) {
  Bfd::PeerStatus& status = *peerStatus();
  OperState const previous = status.status();
  OperState const next = nextState(previous, received);
  if (next != OperState::down) {
    status.statusIs(next);
    return;
  }
  if (previous != OperState::down) {
    status.localDiagIs(BfdDiagnostics::neighborSignaledSessionDown);
    status.statusIs(OperState::down);
    createPendingHistoryEntry(Bfd::HistoryEvent::neighborDown);
  }
  status.remoteDiscIs(0);
}

} // namespace Vigil
