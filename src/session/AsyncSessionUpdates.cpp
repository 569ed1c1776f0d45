// The asynchronous session: when it programs the engine. A timer armed for now fires after the
// running cascade of changes, so any number of requests make one message.
#include "session/AsyncSessionSm.h"

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilAsyncSessionSm");

namespace Vigil {

using Bfd::OperState;

void AsyncSessionSm::handleUpdateTxDelayed() {
  delayedUpdateTx_.timeMinIs(Zem::now());
}

void AsyncSessionSm::handleUpdateTxAndSendImmediately() {
  txImmediate_ = true;
  handleUpdateTxDelayed();
}

void AsyncSessionSm::handleUpdateRxDelayed() {
  delayedUpdateRx_.timeMinIs(Zem::now());
}

// A longer detection time must reach the engine before the old one runs out.
void AsyncSessionSm::handleUpdateRxImmediate() {
  handleDelayedUpdateRx();
}

void AsyncSessionSm::finishSync() {
  // Its aggregate's channel has replayed no timer for it.
  resumeFromReplayedPacket();
  // Nor has any process framed it yet: no neighbour has heard what it was configured with before.
  if (!replayed_ && peerStatus()->status() != OperState::up) {
    requiredMinRxInterval_ = peerStatus()->requiredMinRxInterval();
  }
  handleUpdateRxDelayed();
  // A withdrawal that came while no agent read has not been said yet: the engine still sends what
  // the last process framed. The hold leaves room for only one or two packets at the pace of a
  // session that is not Up, so the AdminDown goes out at once, as from an agent that never left.
  if (peerStatus()->status() == OperState::adminDown && replayedHeader_ &&
      replayedHeader_->state() != OperState::adminDown) {
    handleUpdateTxAndSendImmediately();
  } else {
    handleUpdateTxDelayed();
  }
}

void AsyncSessionSm::cancelUpdates() {
  delayedCeaseTx_.timeMinIs(Zem::endOfTime);
  delayedUpdateTx_.timeMinIs(Zem::endOfTime);
  delayedUpdateRx_.timeMinIs(Zem::endOfTime);
  initDetectionTimer_.timeMinIs(Zem::endOfTime);
}

void AsyncSessionSm::handleDelayedUpdateTx() {
  ZEM_TRACE_CALL(8, " peer: {}, txImmediate: {}", peer(), txImmediate_);
  if (!initialized_) {
    return;
  }
  bool const news = saysNews();
  if (!syncing()) {
    replayedHeader_.reset();
  }
  if (std::exchange(txImmediate_, false) && news) {
    sendTxImmediately(false, false);
  } else {
    updatePeriodicTx();
  }
}

// A start republishes what was stored, and the session may pass through other states on its way
// back to the one that the engine has sent all along, as when the store had yet to hear that a
// shutdown was lifted. The neighbour learns nothing from hearing that state again, so it goes out
// at the pace that the neighbour asked for (RFC 5880 6.8.7), not at once.
bool AsyncSessionSm::saysNews() const {
  Bfd::PeerStatus const& status = *peerStatus();
  return !replayedHeader_ || syncing() || replayedHeader_->state() != status.status() ||
         replayedHeader_->diag() != status.localDiag();
}

void AsyncSessionSm::handleDelayedUpdateRx() {
  ZEM_TRACE_CALL(8, " peer: {}", peer());
  if (initialized_) {
    bool const up = peerStatus()->status() == OperState::up;
    sendNetlinkMsg(up ? BfdMsgType::rxSetSessionMsg : BfdMsgType::rxDeleteSessionMsg);
  }
}

// RFC 5880 6.8.7.
void AsyncSessionSm::handleTxPeriodic() {
  Bfd::PeerStatus const& status = *peerStatus();
  bool const remoteDemandActive = status.remoteDemandMode() && status.status() == OperState::up &&
                                  status.peerState() == OperState::up;
  noPeriodic_ = waitingToBeAddressed() || status.remoteMinRxInterval() == 0 || remoteDemandActive;
  if (noPeriodic_) {
    delayedCeaseTx_.timeMinIs(Zem::now());
  }
}

bool AsyncSessionSm::waitingToBeAddressed() const {
  return peerStatus()->role() == Bfd::Role::passive && peerStatus()->remoteDisc() == 0;
}

// A Poll has to be repeated until it is answered, even to a neighbour that asked for quiet.
bool AsyncSessionSm::periodicTxAllowed() const {
  return !noPeriodic_ || (peerStatus()->polling() && !waitingToBeAddressed());
}

void AsyncSessionSm::handleDelayedCeaseTx() {
  if (!periodicTxAllowed()) {
    sendNetlinkMsg(BfdMsgType::txDeletePacketMsg);
  }
}

void AsyncSessionSm::updatePeriodicTx() {
  if (periodicTxAllowed()) {
    sendNetlinkMsg(BfdMsgType::txSetPacketMsg);
  } else if (peerStatus()->asyncSending()) {
    sendNetlinkMsg(BfdMsgType::txDeletePacketMsg);
  }
}

// The periodic packet goes first, so that no older state can follow the news on the wire. A passive
// session that has no discriminator to answer must not send at all (RFC 5880 6.8.7), news or not.
void AsyncSessionSm::sendTxImmediately(bool poll, bool final) {
  ZEM_TRACE_CALL(8, " peer: {}", peer());
  updatePeriodicTx();
  if (!waitingToBeAddressed()) {
    sendOobTxPacket(poll, final);
  }
}

} // namespace Vigil
