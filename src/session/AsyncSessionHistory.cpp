// The asynchronous session: the peer's operational record, and the history of its failures.
#include "session/AsyncSessionSm.h"

#include "session/EngineRequests.h"
#include "zem/Trace.h"

// Keeps the peer's operational record in step with the session's status and copies both into a
// history entry when the session fails. Updates read the whole record, change their own fields and
// write it back through one setter. A history entry takes its times and diagnostic from that
// record, so the record must be current first.
ZEM_TRACE_FACILITY("VigilAsyncSessionSm");

namespace Vigil {

using Bfd::OperState;

Bfd::OperInfo AsyncSessionSm::operInfo() const {
  return peerOperInfo_ ? peerOperInfo_->info() : Bfd::OperInfo{};
}

// Address and discriminators are overwritten from the live session, so callers need set only times
// or the diagnostic. Without a record, nothing is stored.
void AsyncSessionSm::operInfoIs(Bfd::OperInfo info) {
  if (peerOperInfo_) {
    info.peerAddr = peer().ip;
    info.localDisc = peerStatus()->localDisc();
    info.remoteDisc = peerStatus()->remoteDisc();
    peerOperInfo_->infoIs(info);
  }
}

// The record outlives a session that is rebuilt or restarted.
void AsyncSessionSm::initializeOperInfo() {
  // Only a record under another address is reset, losing its times and diagnostic.
  if (peerOperInfo_ && peerOperInfo_->info().peerAddr != peer().ip) {
    peerOperInfo_->infoIs({.peerAddr = peer().ip});
  }
}

void AsyncSessionSm::handleOperInfo() {
  Bfd::OperInfo info = operInfo();
  if (peerStatus()->status() == OperState::up) {
    info.lastUp = Zem::utcNow();
  } else if (peerStatus()->status() == OperState::down) {
    // Cleared before the write below, which copies the discriminator into the record.
    info.lastDown = Zem::utcNow();
    // The neighbour may come back with another discriminator (RFC 5880 6.8.1).
    peerStatus()->remoteDiscIs(0);
  }
  operInfoIs(info);
}

void AsyncSessionSm::handleOperInfoLocalDiag() {
  Bfd::OperInfo info = operInfo();
  info.lastDiag = peerStatus()->localDiag();
  operInfoIs(info);
}

// Asked even while syncing: it changes nothing in the engine.
void AsyncSessionSm::askForCounters() {
  pktMgr_->getStats()->headerIs(disc());
  sessionDemuxSm()->sendBfdNetlinkMessage(vrf(), nlHeader(pktMgr_->getStatsBuffer()));
}

void AsyncSessionSm::createPendingHistoryEntry(Bfd::HistoryEvent event) {
  if (!initialized_) {
    ZEM_TRACE_CALL(8, " not initialized. Return.");
    return;
  }
  askForCounters();

  Bfd::PeerStatus const& status = *peerStatus();
  Bfd::OperInfo const info = operInfo();
  auto const entry = sessionDemuxSm()->reserveHistoryEntry(peer(), disc(), status.asyncReceiving());
  // Starts from the reserved entry's own snapshot, so fields not set here keep their values.
  Bfd::PeerSnapshot snapshot = entry->peerSnapshot();
  snapshot.status = status.status();
  snapshot.event = event;
  snapshot.eventTime = Zem::utcNow();
  snapshot.lastUp = info.lastUp;
  snapshot.lastDown = info.lastDown;
  snapshot.lastDiag = info.lastDiag;
  snapshot.txInterval = status.operTxInterval().microseconds();
  snapshot.rxInterval = status.operRxInterval().microseconds();
  // The detection time is in milliseconds: 3 times 300 gives 900, stored as 900000.
  snapshot.detectTime = toMicroseconds(status.detectTime());
  entry->peerSnapshotIs(snapshot);
}

} // namespace Vigil
