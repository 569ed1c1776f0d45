// The asynchronous session: failure, the AdminDown hold, and removal.
#include "session/AsyncSessionSm.h"

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilAsyncSessionSm");

namespace Vigil {

using Bfd::BfdDiagnostics;
using Bfd::HistoryEvent;
using Bfd::OperState;

void AsyncSessionSm::handleSessionFailureDiag(BfdDiagnostics diag) {
  ZEM_TRACE_CALL(8, " peer: {}, diag: {}", peer(), diag);
  Zem::Ptr<AsyncSessionSm> const keepAlive = this;
  Bfd::PeerStatus& status = *peerStatus();
  if (status.status() == OperState::adminDown) {
    return;
  }
  if (status.status() != OperState::down) {
    status.localDiagIs(diag);
    status.statusIs(OperState::down);
  }
  bool const signalled = diag == BfdDiagnostics::neighborSignaledSessionDown;
  createPendingHistoryEntry(signalled ? HistoryEvent::neighborDown : HistoryEvent::down);
}

void AsyncSessionSm::sessionPathDown() {
  ZEM_TRACE_CALL(8, " no source address, cleaning up the TX and RX session of {}", peer());
  Zem::Ptr<AsyncSessionSm> const keepAlive = this;
  Bfd::PeerStatus& status = *peerStatus();
  status.localDiagIs(BfdDiagnostics::pathDown);
  // One that is Down loses nothing, as when its address is learned a moment after its start.
  if (status.status() != OperState::down) {
    createPendingHistoryEntry(HistoryEvent::down);
  }
  if (status.status() != OperState::adminDown) {
    status.statusIs(OperState::down);
  }
  cleanupSession();
  // A syncing session has sent no deletes; the sweep will take its entries.
  status.asyncSendingIs(false);
  status.asyncReceivingIs(false);
}

// A neighbour may fall silent in mid-handshake, or answer a session that is no more: Init times out
// as Up does (RFC 5880 6.8.4). The engine cannot watch it, since it would count only the packets
// that name us, and a one-way path would flap at every detection time.
void AsyncSessionSm::handleInitDetection() {
  bool const init = peerStatus()->status() == OperState::init;
  initExpiryRequest_.reset();
  initDetectionTimer_.timeMinIs(init ? Zem::now() + initDetectionTime() : Zem::endOfTime);
}

// The neighbour's last packets may still wait for us in the engine's queue, if we have fallen
// behind. The answer to our question comes after them, and only then is the silence its own. Each
// detection time without an answer asks again, in case the question was lost; the answer to any
// of them will do.
void AsyncSessionSm::handleInitDetectionExpired() {
  if (peerStatus()->status() == OperState::init) {
    if (!initExpiryRequest_) {
      initExpiryRequest_ = sessionDemuxSm()->nextRequest(vrf());
    }
    askForCounters();
    initDetectionTimer_.timeMinIs(Zem::now() + initDetectionTime());
  }
}

// The reports that an overflow lost may have held the neighbour's packets that kept us in Init, and
// no replay brings those back: our own stall is not the neighbour's silence, so it has a detection
// time from now to be heard again (RFC 5880 6.8.4). An Up session is timed out by the engine,
// whose replay tells whether it expired.
void AsyncSessionSm::handleReportsLost() {
  if (initialized_ && peerStatus()->status() == OperState::init) {
    handleInitDetection();
  }
}

// Counters asked for earlier, for the history, may still be on their way. Their answer comes
// before packets that the engine has since taken.
void AsyncSessionSm::handleInitDetectionAnswered() {
  if (initExpiryRequest_ && peerStatus()->status() == OperState::init &&
      sessionDemuxSm()->answered(vrf(), *initExpiryRequest_)) {
    initExpiryRequest_.reset();
    initDetectionTimer_.timeMinIs(Zem::endOfTime);
    handleSessionFailureDiag(BfdDiagnostics::controlDetectionTimeExpired);
  }
}

// A session resumed in Init may not know the neighbour's pace yet. Until it is Up, the neighbour
// sends no faster than once a second (RFC 5880 6.8.3).
Zem::Seconds AsyncSessionSm::initDetectionTime() const {
  Bfd::PeerStatus const& status = *peerStatus();
  U32 milliseconds = status.detectTime();
  if (milliseconds == 0) {
    milliseconds =
        U32{usableDetectMult()} * std::max(defaultMinTxInterval, status.requiredMinRxInterval());
  }
  return milliseconds / 1000.0;
}

// A shutdown lifted before the engine has replayed leaves the session as far behind as one stored
// Down: the last process may have lifted it too, and come Up before it could store that.
void AsyncSessionSm::handleLocalStateChange() {
  behindSinceStart_ = std::exchange(storedAdminDown_, false) && syncing() && !replayed_ &&
                      peerStatus()->status() == OperState::down;
  if (peerStatus()->status() == OperState::adminDown) {
    peerStatus()->localDiagIs(BfdDiagnostics::administrativelyDown);
    createPendingHistoryEntry(HistoryEvent::localAdminDown);
  } else if (downByRemoteAdminDown()) {
    createPendingHistoryEntry(HistoryEvent::remoteAdminDown);
  } else {
    return;
  }
  sendNetlinkMsg(BfdMsgType::rxDeleteSessionMsg);
  startAdminDownHold();
}

bool AsyncSessionSm::downByRemoteAdminDown() const {
  Bfd::PeerStatus const& status = *peerStatus();
  return status.status() == OperState::down && status.peerState() == OperState::adminDown &&
         status.localDiag() == BfdDiagnostics::neighborSignaledSessionDown;
}

// AdminDown is sent for a detection time, so that the neighbour hears it (RFC 5880 6.8.16).
void AsyncSessionSm::startAdminDownHold() {
  U32 const seconds = std::max<U32>(1, peerStatus()->detectTime() / 1000);
  delayedSessionCleanupTimer_.timeMinIs(Zem::now() + seconds);
}

void AsyncSessionSm::handleDelayedSessionCleanup() {
  ZEM_TRACE_CALL(8, " peer: {}", peer());
  if (peerStatus()->status() == OperState::adminDown) {
    cleanupSession();
  } else if (downByRemoteAdminDown()) {
    delayedUpdateRx_.timeMinIs(Zem::endOfTime);
    sendNetlinkMsg(BfdMsgType::rxDeleteSessionMsg);
  }
}

// The caller is walking the peer's discriminators, so a graceful removal is always left to the
// hold: a new one, if the last has ended or the session never had one.
void AsyncSessionSm::prepareToDie() {
  ZEM_TRACE_CALL(8, " peer: {}", peer());
  deleteSession_ = true;
  createPendingHistoryEntry(HistoryEvent::removed);
  if (!peerStatus()->adminDownSending()) {
    cleanupSession();
  } else if (!delayedSessionCleanupTimer_.armed()) {
    startAdminDownHold();
  }
}

void AsyncSessionSm::cleanupSession() {
  ZEM_TRACE_CALL(8, " peer: {}", peer());
  Bfd::PeerStatus& status = *peerStatus();
  if (!status.adminDownSending()) {
    status.statusIs(OperState::down);
  }
  cancelUpdates();
  sendNetlinkMsg(BfdMsgType::txDeletePacketMsg);
  sendNetlinkMsg(BfdMsgType::rxDeleteSessionMsg);

  // A peer that has lost only its tunnel keeps its session: nothing would make it a new one.
  bool const withdrawn = sessionDemuxSm()->statusPeer()->peerStatus(peer()) != peerStatus();
  if (deleteSession_ && status.adminDownSending() && withdrawn) {
    deleteSession_ = false;
    Zem::Ptr<AsyncSessionSm> const keepAlive = this;
    sessionDemuxSm()->handleGracefulDeletion(peer(), disc());
  }
}

} // namespace Vigil
