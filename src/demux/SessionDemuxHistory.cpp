// The engine's counters, for the peer history and for a session that waits behind them.
#include "demux/SessionDemuxSm.h"
#include "session/AsyncSessionSm.h"

namespace Vigil {

Zem::Ptr<Bfd::HistoryEntry> SessionDemuxSm::reserveHistoryEntry(Bfd::Peer const& peer, Disc disc,
                                                                bool rxActive) {
  return peerHistory_.reserveHistoryEntry(peer, disc, rxActive);
}

// The engine answers behind whatever it had queued for us, which a session may be waiting for.
void SessionDemuxSm::handleTxStats(L3::VrfName const&, BfdMsgTxStats const& body) {
  peerHistory_.finishPendingHistoryEntry(body, BfdMsgType::txStatsMsg);
  if (Zem::Ptr<AsyncSessionSm> const session = controlSessionSm(body.discriminator())) {
    session->handleBfdMsg(bodyBytes(body), BfdMsgType::txStatsMsg);
  }
}

void SessionDemuxSm::handleRxStats(L3::VrfName const&, BfdMsgRxStats const& body) {
  peerHistory_.finishPendingHistoryEntry(body, BfdMsgType::rxStatsMsg);
}

} // namespace Vigil
