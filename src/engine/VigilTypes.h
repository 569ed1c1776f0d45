// The demultiplexer's bookkeeping: which discriminators are taken and by whom, and which peers
// each VRF has. These hold data only, in memory only; the rules are the demultiplexer's.
#pragma once

#include "state/BfdStatus.h"
#include "state/VirtualIp.h"

namespace Vigil {

// The discriminators of one peer: its session's, and its echo session's.
class PeerToDiscriminatorMap : public Zem::Entity {
  ZEM_ENTITY(PeerToDiscriminatorMap, Entity);
  explicit PeerToDiscriminatorMap(Bfd::Peer const& peer) : peer_(peer) {}

  ZEM_CONSTANT(Bfd::Peer, peer);
  ZEM_COLLECTION(Bfd::BfdDiscriminator, bool, discriminator);
};

struct DiscOutOfUseQElement {
  Bfd::BfdDiscriminator disc = 0;
  Zem::Seconds qTime = 0; // when it was freed
  ZEM_FIELDS(DiscOutOfUseQElement, disc, qTime);

  Zem::String8 stringValue() const;
};

class GlobalDiscriminatorStore : public Zem::Entity {
  ZEM_ENTITY(GlobalDiscriminatorStore, Entity);

  // Never a session's: it names the packets that the engine is to send only once.
  static constexpr Bfd::BfdDiscriminator reservedDiscriminator() { return 0xFFFFFFFF; }

  // True while the value is allocated or in quarantine.
  ZEM_COLLECTION(Bfd::BfdDiscriminator, bool, usedDiscriminator);
  ZEM_CHILDREN(Bfd::Peer, PeerToDiscriminatorMap, peerToDiscMap);
  // The quarantine, oldest first, under rising indices. Late packets for a freed discriminator
  // must not reach a new session.
  ZEM_COLLECTION(U32, DiscOutOfUseQElement, discOutOfUseQ);
  // The length of the quarantine. Its user keeps it; the queue's operations do not.
  ZEM_ATTRIBUTE(U32, qSize);

  void discOutOfUseQEnq(DiscOutOfUseQElement const& element);
  // These two give the default element when the queue is empty.
  DiscOutOfUseQElement discOutOfUseQHead() const;
  DiscOutOfUseQElement discOutOfUseQDeq();
  // Takes a discriminator out of the middle without a search. False when it was not queued.
  bool discOutOfUseQRemove(Bfd::BfdDiscriminator disc);

private:
  U32 nextQIndex_ = 0;
  Zem::HashMap<Bfd::BfdDiscriminator, U32> qIndexByDisc_;
};

Zem::Ptr<GlobalDiscriminatorStore> globalDiscriminatorStoreFactory();

class VrfPeerStatus : public Zem::Entity {
  ZEM_ENTITY(VrfPeerStatus, Entity);
  explicit VrfPeerStatus(L3::VrfName const& vrfName) : vrfName_(vrfName) {}

  ZEM_CONSTANT(L3::VrfName, vrfName);
  ZEM_REFERENCES(Bfd::Peer, Bfd::PeerStatus, peerStatus, peer);
};

// The published peer statuses by VRF, so that a VRF that is set up late finds its own.
class VrfPeerStatusDir : public Zem::Entity {
  ZEM_ENTITY(VrfPeerStatusDir, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(L3::VrfName, VrfPeerStatus, vrfPeerStatus);
};

Zem::Ptr<VrfPeerStatusDir> vrfPeerStatusDirFactory(Zem::Name const& name);

// The sessions that wait for the MAC address of one neighbour.
class VrfIpToDiscriminatorMap : public Zem::Entity {
  ZEM_ENTITY(VrfIpToDiscriminatorMap, Entity);
  explicit VrfIpToDiscriminatorMap(VirtualIp::VrfIpPair const& vrfIp) : vrfIp_(vrfIp) {}

  ZEM_CONSTANT(VirtualIp::VrfIpPair, vrfIp);
  ZEM_COLLECTION(Bfd::BfdDiscriminator, bool, discriminator);
};

} // namespace Vigil
