// The asynchronous session: from configured to advertised to negotiated intervals, and the Poll
// sequence that puts a change in force (RFC 5880 6.5, 6.8.2 to 6.8.4). All are in milliseconds.
#include "session/AsyncSessionSm.h"

#include "zem/Activity.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilAsyncSessionSm");

namespace Vigil {

using Bfd::OperState;

void AsyncSessionSm::handleTimerChange() {
  Bfd::BfdInterval const advertisedMinRx = peerStatus()->requiredMinRxInterval();
  reviseAdvertisedIntervals();
  Bfd::PeerStatus const& status = *peerStatus();
  if (status.desiredMinTxInterval() != desiredMinTxInterval_) {
    ZEM_TRACE(9, "TX interval change, peer {} new: {} old: {}", peer(),
              status.desiredMinTxInterval(), desiredMinTxInterval_);
    handleComputeTxInterval();
  }
  // Until the session is Up, the detection time goes by the advertised interval alone, so a change
  // of it counts even where it ends at the interval in force.
  if (status.requiredMinRxInterval() != requiredMinRxInterval_ ||
      status.requiredMinRxInterval() != advertisedMinRx) {
    ZEM_TRACE(9, " RX interval change, peer {} new: {} old: {}", peer(),
              status.requiredMinRxInterval(), requiredMinRxInterval_);
    handleComputeDetectTime();
  }
  // The neighbour may slow down as soon as it sees a longer interval, so going back takes a Poll.
  // A Down session holds nothing once its frame tells the neighbour what we require now.
  if (status.polling()) {
    requiredMinRxInterval_ = std::max(requiredMinRxInterval_, status.requiredMinRxInterval());
  }
  releaseHeldInterval();
  detectMultIs(status.detectMult());
}

// A Final does not say which Poll it answers. So a proposal that replaces one still under way, if
// only to take it back, must not wait for a periodic packet that may be seconds off, once the
// engine has had a period to send the old one. Before that, a packet at once may only repeat the
// last one, faster than the neighbour allows (RFC 5880 6.8.7), and the engine's frame is put right
// before any Final counts.
void AsyncSessionSm::reviseAdvertisedIntervals() {
  Bfd::PeerStatus const& status = *peerStatus();
  auto const proposal = [&] {
    return std::pair(status.desiredMinTxInterval(), status.requiredMinRxInterval());
  };
  bool const underWay = status.status() == OperState::up && status.polling();
  bool const mayBeHeard = Zem::now() >= proposedAt_ + status.operTxInterval() / 1000.0;
  auto const previous = proposal();
  advertiseConfiguredIntervals();
  if (underWay && proposal() != previous) {
    if (mayBeHeard) {
      handleUpdateTxAndSendImmediately();
    } else {
      handleUpdateTxDelayed();
    }
  }
}

// While echo packets watch the path, control packets may slow down (RFC 5880 6.8.3).
Bfd::BfdInterval AsyncSessionSm::configuredMinRxInterval() const {
  Bfd::PeerStatus const& status = *peerStatus();
  return status.echoActive() ? Bfd::BfdInterval::limited(status.slowTimerConfig())
                             : status.intervalConfig().minRx;
}

void AsyncSessionSm::advertiseConfiguredIntervals() {
  Bfd::PeerStatus& status = *peerStatus();
  Bfd::BfdIntfConfig const config = status.intervalConfig();
  if (config.minTx > status.desiredMinTxInterval() ||
      configuredMinRxInterval() < status.requiredMinRxInterval()) {
    supersedePoll();
  }
  if (config.minTx != status.desiredMinTxInterval() ||
      configuredMinRxInterval() != status.requiredMinRxInterval()) {
    proposedAt_ = Zem::now();
  }
  bool const wasPolling = status.polling();
  status.desiredMinTxIntervalIs(config.minTx);
  status.detectMultIs(config.mult);
  // A new multiplier refreshes the echo frame, and the echoes end there if the neighbour's address
  // is unknown. That has advertised the fast pace already, which a value read before must not undo.
  status.requiredMinRxIntervalIs(configuredMinRxInterval());
  // Each change begins the Poll on its own, and the first, as a faster pace, may be a safe one
  // where the next, a shorter receive interval, is not. What the Poll must wait for is the whole
  // proposal's.
  holdFinalsOfARiskyPoll(wasPolling);
}

// A Final does not say which Poll it answers (RFC 5880 6.8.3). One for the old intervals must not
// put the new ones in force, so none counts until two packets have carried these, at the pace that
// they are sent at: a shorter interval of ours is in force at once, and a longer one only once the
// Poll has ended. Nor does one that the engine received before it had them, which an agent that
// was slow to read sees late. Where the engine is known to have sent them since a moment before,
// they count from then, and it had them before any packet that it passes up since; unless we have
// superseded them ourselves since, as when the configuration changed during a take-over.
void AsyncSessionSm::supersedePoll(std::optional<Zem::Seconds> sentSince) {
  Bfd::PeerStatus const& status = *peerStatus();
  if (!status.polling() || status.status() != OperState::up) {
    return;
  }
  if (sentSince) {
    supersededAt_ = std::max(supersededAt_, *sentSince);
  } else {
    supersededAt_ = Zem::now();
    finalsCountAfter_ = sessionDemuxSm()->nextRequest(vrf());
  }
  // A member sends on another channel than the one that it hears on.
  if (txVrf() != vrf()) {
    handleUpdateRxDelayed();
  }
}

// A proposal that no frame could carry, for want of an address or of the neighbour's MAC address,
// has reached no neighbour: the engine goes on with the frame before, which advertises other
// intervals, and the neighbour's Finals answer the Poll in that one (RFC 5880 6.8.3). So no Final
// counts until the frame that carries the proposal is handed over, and it supersedes a Poll under
// way only then: none counts before the engine has answered `request`, the first on the session's
// channel from that frame on.
void AsyncSessionSm::noteUnframed(Bfd::TxSetPacketEntry const& entry) {
  Bfd::TxSetPacketEntry const framed = kernelMirrorMsg_->tx(disc());
  proposalUnframed_ = proposalUnframed_ || framed.minTxIntv != entry.minTxIntv ||
                      framed.minRxIntv != entry.minRxIntv;
}

void AsyncSessionSm::supersedeOnceFramed(U32 request) {
  Bfd::PeerStatus const& status = *peerStatus();
  if (std::exchange(proposalUnframed_, false) && status.polling() &&
      status.status() == OperState::up) {
    supersedePoll();
    finalsCountAfter_ = request;
  }
}

bool AsyncSessionSm::finalMayAnswerAnOldPoll() {
  Zem::Seconds const period = peerStatus()->operTxInterval() / 1000.0;
  Zem::Seconds const heardAt = sessionDemuxSm()->heardAt();
  if (proposalUnframed_ || heardAt < supersededAt_ + 2 * period ||
      heardAt < pollBegunAt_ + period) {
    return true;
  }
  if (finalsCountAfter_ && !sessionDemuxSm()->answered(vrf(), *finalsCountAfter_)) {
    return true;
  }
  finalsCountAfter_.reset();
  return false;
}

void AsyncSessionSm::adoptAdvertisedIntervals() {
  desiredMinTxInterval_ = peerStatus()->desiredMinTxInterval();
  requiredMinRxInterval_ = peerStatus()->requiredMinRxInterval();
}

// A longer required interval is held only while the session is Up ("If
// bfd.RequiredMinRxInterval is reduced and bfd.SessionState is Up, the previous value ... MUST be
// used ... until the Poll Sequence described above has terminated", RFC 5880 6.8.3). A neighbour
// that comes Up with us again has heard what we require now in the handshake, so a Poll that never
// ended must not go on lengthening the detection time of the sessions that follow. It has heard it
// only once the engine's frame carries it, though: a frame that could not be made, for want of a
// source address or of the neighbour's MAC address, told the neighbour nothing, and it still sends
// at the interval that it heard last. A neighbour that we then come Up with unheard, as when its
// standby takes over Up from what it stored, keeps to that, so the longer one holds until our Poll
// ends.
void AsyncSessionSm::releaseHeldInterval() {
  Bfd::PeerStatus const& status = *peerStatus();
  bool const framed =
      kernelMirrorMsg_->tx(disc()).minRxIntv == status.requiredMinRxInterval().microseconds();
  if (status.status() == OperState::down && framed) {
    requiredMinRxInterval_ = status.requiredMinRxInterval();
  }
}

// What an earlier process proposed in a Poll that is still unanswered is not in force: the
// neighbour may never have seen it. What it held of ours is stored beside the receive interval in
// force, which is the longer of that and the neighbour's pace. Where the store does not say, or
// says what the two do not make, only the interval in force is known to cover it; but that may be
// the neighbour's pace, which we never asked for, and which once held outlasts a speed-up of the
// neighbour's until our next Final.
void AsyncSessionSm::resumeIntervals() {
  adoptAdvertisedIntervals();
  Bfd::PeerStatus const& status = *peerStatus();
  if (status.status() == OperState::up && status.polling()) {
    desiredMinTxInterval_ = std::min(desiredMinTxInterval_, status.operTxInterval());
    Bfd::BfdInterval const held = status.heldRxInterval();
    bool const known =
        held != 0 && std::max(held, status.remoteDesiredTxInterval()) == status.operRxInterval();
    requiredMinRxInterval_ =
        std::max(requiredMinRxInterval_, known ? held : status.operRxInterval());
  }
}

// The last process may have let the neighbour slow down, and died before that was stored. So the
// engine's detection time holds, if it is the longer, until the neighbour's next packet. Both steps
// round up: the engine's time is a period in microseconds that need not make whole milliseconds,
// and the stored multiplier may not divide it, yet the time that we give the engine again must be
// no shorter than the one that it ran, or a neighbour that keeps to it is timed out early.
void AsyncSessionSm::resumeDetectTime(U64 microseconds) {
  Bfd::PeerStatus& status = *peerStatus();
  auto const detectTime = static_cast<U32>(std::min<U64>((microseconds + 999) / 1000, UINT32_MAX));
  U32 const remoteDetectMult = status.remoteDetectMult();
  if (detectTime > status.detectTime() && remoteDetectMult != 0) {
    detectTimeAssumed_ = true;
    status.remoteDesiredTxIntervalIs(
        Bfd::BfdInterval::limited((detectTime + remoteDetectMult - 1) / remoteDetectMult));
  }
}

// Likewise it may have sped up because the neighbour asked it to, or because we asked for a faster
// pace ourselves, and the neighbour then times us out by that pace. So the interval that the
// neighbour requires is taken to be no longer than the engine's until its next packet tells, and
// ours as in force no longer until the Final: the stored ones would let a change of ours slow down
// at once, before the Final. The Final of our first Poll sets both right.
void AsyncSessionSm::resumeTxInterval(Bfd::BfdInterval engineInterval) {
  Bfd::PeerStatus& status = *peerStatus();
  if (status.status() == OperState::up && status.polling() && engineInterval != 0) {
    requirementAssumed_ = true;
    status.remoteMinRxIntervalIs(std::min(status.remoteMinRxInterval(), engineInterval));
    status.operTxIntervalIs(std::min(status.operTxInterval(), engineInterval));
    desiredMinTxInterval_ = std::min(desiredMinTxInterval_, engineInterval);
  }
}

// And it may have asked the neighbour for a slower pace, as when its echoes began to come back,
// which the neighbour takes up at once. The packet that the engine sends says so, and that pace
// holds until the Final of our first Poll, as for any longer interval that we take back.
void AsyncSessionSm::resumeRequiredInterval(BfdPkt const& sent) {
  Bfd::PeerStatus const& status = *peerStatus();
  auto const sentMinRx = Bfd::BfdInterval::limited(sent.minRxIntvInMillisecond());
  if (status.status() == OperState::up && status.polling() && sentMinRx > requiredMinRxInterval_) {
    requiredMinRxInterval_ = sentMinRx;
    handleComputeDetectTime();
  }
}

// Or it may have ended a Poll for a shorter interval, and died before that was stored. Its frame
// carries a Poll for as long as one is under way, so one without says that what it asks for was in
// force: the neighbour has answered for it and may send that fast already, and the longer interval
// that the store holds for the Poll holds no more (RFC 5880 6.8.3). The engine's detection time
// still holds, if it is the longer, until the neighbour's next packet. That is so only where the
// frame asks for what we advertise: a longer interval that the operator asked for since is in force
// at once, and the neighbour may slow down for it as soon as it hears of it.
void AsyncSessionSm::resumeEndedPoll(BfdPkt const& sent) {
  Bfd::PeerStatus const& status = *peerStatus();
  auto const sentMinRx = Bfd::BfdInterval::limited(sent.minRxIntvInMillisecond());
  bool const inForce = status.status() == OperState::up && sent.stateEnum() == OperState::up &&
                       !sent.poll() && sentMinRx == status.requiredMinRxInterval();
  if (!inForce || sentMinRx >= requiredMinRxInterval_) {
    return;
  }
  requiredMinRxInterval_ = sentMinRx;
  handleComputeDetectTime();
  if (engineDetection_) {
    resumeDetectTime(engineDetection_->interval.microseconds() * U64{engineDetection_->multiplier});
  }
}

// A new multiplier needs no Poll (RFC 5880 6.8.12).
void AsyncSessionSm::detectMultIs(Bfd::BfdMultiplier detectMult) {
  if (std::exchange(detectMult_, detectMult) != detectMult) {
    handleUpdateTxAndSendImmediately();
    handleUpdateRxDelayed();
  }
}

void AsyncSessionSm::handleComputeTxInterval() {
  Bfd::PeerStatus& status = *peerStatus();
  if (status.status() == OperState::adminDown) {
    ZEM_TRACE_CALL(9, " ignore while AdminDown for peer {}", peer());
    return;
  }
  bool const up = status.status() == OperState::up;
  if (up && status.desiredMinTxInterval() > desiredMinTxInterval_) {
    // A longer interval takes effect only once the neighbour has answered our Poll; until then it
    // still times us out by the old one. Coming Up can be such an increase, with no Poll running.
    ZEM_TRACE_CALL(9, " peer {} minTx old: {} new: {} operTxInterval: {}", peer(),
                   desiredMinTxInterval_, status.desiredMinTxInterval(), status.operTxInterval());
    handlePollSequence(false);
  } else {
    desiredMinTxInterval_ = up ? status.desiredMinTxInterval() : defaultMinTxInterval;
  }
  // What the neighbour requires holds at once, even then: our Final will tell it so.
  status.operTxIntervalIs(std::max(desiredMinTxInterval_, status.remoteMinRxInterval()));
  ZEM_TRACE_CALL(9, " New TX interval is {}", status.operTxInterval());
}

void AsyncSessionSm::handleComputeDetectTime() {
  Bfd::PeerStatus& status = *peerStatus();
  if (status.demandMode()) {
    status.detectTimeIs(U32{usableDetectMult()} *
                        std::max(desiredMinTxInterval_, status.remoteMinRxInterval()));
    return;
  }
  // Until its Final, the neighbour may still be sending at the longer of the two intervals.
  Bfd::BfdInterval minRx = status.requiredMinRxInterval();
  if (status.status() == OperState::up) {
    minRx = std::max(minRx, requiredMinRxInterval_);
  }
  status.heldRxIntervalIs(minRx);
  status.operRxIntervalIs(std::max(minRx, status.remoteDesiredTxInterval()));
  status.detectTimeIs(U32{status.remoteDetectMult()} * status.operRxInterval());
}

void AsyncSessionSm::handlePollSequence(bool force) {
  if (sessionDemuxSm()->ssoReconcile()) {
    ZEM_TRACE_CALL(9, " return due to sso switchover");
    return;
  }
  Bfd::PeerStatus& status = *peerStatus();
  if (!force && status.desiredMinTxInterval() == desiredMinTxInterval_ &&
      status.requiredMinRxInterval() == requiredMinRxInterval_) {
    ZEM_TRACE_CALL(9, " No change in intervals.");
    return;
  }
  ZEM_TRACE_CALL(9, " Initiate polling sequence. minTx old: {} new: {} minRx old: {} new: {}",
                 desiredMinTxInterval_, status.desiredMinTxInterval(), requiredMinRxInterval_,
                 status.requiredMinRxInterval());
  bool const wasPolling = status.polling();
  status.pollingIs(true);
  holdFinalsOfARiskyPoll(wasPolling);
  handleUpdateTxDelayed();
}

// The Polls of a sequence that has ended may still be answered, by a neighbour that reads them
// late. Such a Final must not slow us down or shorten the detection time before the neighbour can
// have heard of it: none counts before the engine, which keeps its schedule, can have sent this
// Poll once.
void AsyncSessionSm::holdFinalsOfARiskyPoll(bool wasPolling) {
  Bfd::PeerStatus const& status = *peerStatus();
  bool const risky = status.desiredMinTxInterval() > desiredMinTxInterval_ ||
                     status.requiredMinRxInterval() < requiredMinRxInterval_;
  if (!wasPolling && status.polling() && status.status() == OperState::up && risky) {
    pollBegunAt_ = Zem::now();
  }
}

void AsyncSessionSm::handleReconciled() {
  if (initialized_) {
    handlePollSequence(false);
  }
}

void AsyncSessionSm::handleRemotePoll() {
  ZEM_TRACE_CALL(8, " peer: {}", peer());
  sendTxImmediately(false, true);
}

void AsyncSessionSm::handleRemoteFinal() {
  if (finalMayAnswerAnOldPoll()) {
    ZEM_TRACE_CALL(9, " Final may answer a superseded Poll, ignored.");
    return;
  }
  ZEM_TRACE_CALL(9, " Received final bit from remote system. Terminate polling sequence.");
  peerStatus()->pollingIs(false);
  adoptAdvertisedIntervals();
  handleComputeTxInterval();
  handleComputeDetectTime();
  handleUpdateTxDelayed();
  handleUpdateRxDelayed();
}

} // namespace Vigil
