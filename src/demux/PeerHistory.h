// The ring of snapshots that tells an operator what happened to a session. A session opens an entry
// at the moment of the event; the engine's counters for it arrive later, and are written into every
// entry of the discriminator that still awaits them. The demultiplexer owns the only one.
#pragma once

#include "engine/BfdMsg.h"
#include "state/BfdConfig.h"
#include "state/BfdStatus.h"

namespace Vigil {

class PeerHistory {
public:
  using Disc = Bfd::BfdDiscriminator;

  PeerHistory(Zem::Ptr<Bfd::StatusPeer> statusPeer, Zem::Ptr<Bfd::ConfigInfo const> configInfo);

  Zem::Ptr<Bfd::HistoryEntry> reserveHistoryEntry(Bfd::Peer const& peer, Disc disc, bool rxActive);
  // For BfdMsgTxStats and BfdMsgRxStats.
  template <class Stats> void finishPendingHistoryEntry(Stats const& stats, BfdMsgType type);

private:
  void stopAwaitingCounters(Disc disc, U16 seq);

  Zem::Ptr<Bfd::StatusPeer> const statusPeer_;
  Zem::Ptr<Bfd::ConfigInfo const> const configInfo_;
  Zem::HashMap<Disc, Zem::Ptr<Bfd::PendingSeqs>> pendingHistoryEntries_;
};

} // namespace Vigil
