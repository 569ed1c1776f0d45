#include "session/PeerSlots.h"

namespace Vigil {

Zem::Ptr<PeerSlots::Slot const> PeerSlots::slot(Bfd::Peer const& peer) {
  if (auto const found = slots_.find(peer); found != slots_.end()) {
    return found->second;
  }
  auto const slot = Zem::make<Slot>(peer, this);
  slot->peerStatusIs(statusPeer_->peerStatus(peer));
  slots_.emplace(peer, slot.get());
  return slot;
}

void PeerSlots::ZemStatusPeer::react(Change const& change) {
  change.on(Bfd::StatusPeer::peerStatusAttr, &Self::handlePeer);
}

void PeerSlots::handlePeer(Bfd::Peer const& peer) {
  if (auto const found = slots_.find(peer); found != slots_.end()) {
    Zem::Ptr<Slot> const slot = found->second;
    slot->peerStatusIs(statusPeer_->peerStatus(peer));
  }
}

} // namespace Vigil
