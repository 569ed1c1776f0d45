// Lets a machine follow one peer's place in the published collection without hearing of all the
// others. The demultiplexer owns one for its LAG sessions, each of which cares for a few members.
#pragma once

#include <unordered_map>

#include "state/BfdStatus.h"
#include "zem/Watcher.h"

namespace Vigil {

class PeerSlots : public Zem::Machine {
  ZEM_MACHINE(PeerSlots);

  // Lives for as long as somebody holds or watches it.
  class Slot : public Zem::Entity {
    ZEM_ENTITY(Slot, Entity);
    Slot(Bfd::Peer const& peer, Zem::Ptr<PeerSlots> const& slots) : peer_(peer), slots_(slots) {}
    ~Slot() override { slots_->slots_.erase(peer_); }

    ZEM_CONSTANT(Bfd::Peer, peer);
    ZEM_ATTRIBUTE(Zem::Ptr<Bfd::PeerStatus>, peerStatus); // Null while the peer has none.

  private:
    Zem::Ptr<PeerSlots> const slots_;
  };

  explicit PeerSlots(Zem::Ptr<Bfd::StatusPeer> const& statusPeer) : statusPeer_(this, statusPeer) {}

  Zem::Ptr<Slot const> slot(Bfd::Peer const& peer);

private:
  ZEM_WATCHER(ZemStatusPeer, Bfd::StatusPeer);

  void handlePeer(Bfd::Peer const& peer);

  ZemStatusPeer statusPeer_;
  std::unordered_map<Bfd::Peer, Slot*, Zem::Hash> slots_;
};

} // namespace Vigil
