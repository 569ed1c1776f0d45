/*
 * Keeps a ring of history entries and fills in their counters as replies come. Opening an entry
 * takes the next slot and lists its number under the discriminator in `pendingHistoryEntries_`; a
 * Tx or Rx reply is then copied into the entries listed there. An entry leaves the list once both
 * halves are in, or earlier if the ring comes round to its slot.
 */
#include "demux/PeerHistory.h"

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

constexpr U16 historySlots = 1000;

void takeCounters(BfdMsgTxStats const& stats, Bfd::PeerSnapshot& snapshot) {
  snapshot.txCount = stats.numSent();
  snapshot.sentWithin1p = stats.sentWithin1p();
  snapshot.sentWithin2p = stats.sentWithin2p();
  snapshot.sentWithin3p = stats.sentWithin3p();
  snapshot.sentAfter3p = stats.sentAfter3p();
  snapshot.txDone = true;
}

void takeCounters(BfdMsgRxStats const& stats, Bfd::PeerSnapshot& snapshot) {
  snapshot.rxCount = stats.numReceived();
  snapshot.rxDone = true;
}

} // namespace

PeerHistory::PeerHistory(Zem::Ptr<Bfd::StatusPeer> statusPeer,
                         Zem::Ptr<Bfd::ConfigInfo const> configInfo)
    : statusPeer_(std::move(statusPeer)), configInfo_(std::move(configInfo)) {}

Zem::Ptr<Bfd::HistoryEntry> PeerHistory::reserveHistoryEntry(Bfd::Peer const& peer, Disc disc,
                                                             bool rxActive) {
  U16 const seq = statusPeer_->currentSeq();
  ZEM_TRACE_CALL(8, " for peer {} seq {} disc {}", peer, seq, disc);
  // Slots run from 0 to 999: after 999, (999 + 1) % 1000 gives 0 and the old entry there is
  // reused.
  statusPeer_->currentSeqIs(static_cast<U16>((seq + 1) % historySlots));
  Zem::Ptr<Bfd::HistoryEntry> entry = statusPeer_->peerHistoryIs(seq);
  // A late reply for the slot's last occupant must not land here. So no more entries can ever be
  // pending than the ring has slots.
  stopAwaitingCounters(entry->peerSnapshot().disc, seq);
  entry->genIdIs(configInfo_->genId());
  // With `rxActive` false no Rx reply is awaited: rxDone starts true, and the Tx reply alone
  // completes the entry.
  entry->peerSnapshotIs({.peer = peer, .disc = disc, .rxDone = !rxActive});
  if (!pendingHistoryEntries_.contains(disc)) {
    pendingHistoryEntries_.put(disc, Zem::make<Bfd::PendingSeqs>(disc));
  }
  pendingHistoryEntries_.get(disc)->pendingSeqIs(seq, true);
  return entry;
}

template <class Stats>
void PeerHistory::finishPendingHistoryEntry(Stats const& stats, BfdMsgType type) {
  Disc const disc = stats.discriminator();
  ZEM_TRACE_CALL(8, " disc {} type {}", disc, type);
  auto const pending = pendingHistoryEntries_.get(disc);
  if (!pending) {
    ZEM_TRACE(9, "finishPendingHistoryEntry cannot find the entry for {}", disc);
    return;
  }
  for (auto const& [seq, isPending] : pending->pendingSeq()) {
    Zem::Ptr<Bfd::HistoryEntry> const entry = statusPeer_->peerHistory(seq);
    Bfd::PeerSnapshot snapshot = entry->peerSnapshot();
    // While an entry still waits for its other half, a repeated reply of the same kind overwrites
    // the earlier figures.
    takeCounters(stats, snapshot);
    entry->peerSnapshotIs(snapshot);
    if (snapshot.txDone && snapshot.rxDone) {
      ZEM_TRACE(9, "finishPendingHistoryEntry finishes pending entry for seq {} disc {}", seq,
                disc);
      stopAwaitingCounters(disc, seq);
    }
  }
}

// The template's body is in this .cpp, so callers elsewhere link to these two. Another kind of
// reply needs its own takeCounters and a line here.
template void PeerHistory::finishPendingHistoryEntry(BfdMsgTxStats const&, BfdMsgType);
template void PeerHistory::finishPendingHistoryEntry(BfdMsgRxStats const&, BfdMsgType);

void PeerHistory::stopAwaitingCounters(Disc disc, U16 seq) {
  if (auto const pending = pendingHistoryEntries_.get(disc)) {
    pending->pendingSeqDel(seq);
    if (pending->pendingSeq().empty()) {
      pendingHistoryEntries_.take(disc);
    }
  }
}

} // namespace Vigil
