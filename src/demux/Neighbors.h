// The neighbours' MAC addresses, for the frames that the kernel does not address: those of member
// links and of the echo function. A session that finds none waits here until its peer resolves,
// and one that has framed an address is told when it moves. The demultiplexer owns the only one.
#pragma once

#include "engine/VigilTypes.h"
#include "state/Arp.h"
#include "state/BfdConfig.h"
#include "state/Vrf.h"
#include "zem/Watcher.h"

namespace Vigil {

// What the neighbours ask of the sessions, by discriminator; a discriminator without a session is
// passed over.
class NeighborSessions {
public:
  // The neighbour that it waited for has resolved.
  virtual void wakeArpWaiter(Bfd::BfdDiscriminator disc) = 0;
  // The neighbour has resolved again, maybe to another address than its frames carry.
  virtual void readdressFrames(Bfd::BfdDiscriminator disc, VirtualIp::VrfIpPair const& vrfIp) = 0;

protected:
  ~NeighborSessions() = default;
};

class Neighbors final : public Zem::Machine {
  ZEM_MACHINE(Neighbors);
  using Disc = Bfd::BfdDiscriminator;

  Neighbors(NeighborSessions* sessions, Zem::Ptr<Arp::Table::Status const> const& arpShoal,
            Zem::Ptr<Vrf::VrfIdMap::Status const> vrfIdMap,
            Zem::Ptr<Bfd::ConfigBfdLag const> configBfdLag);

  // Starts following the VRFs' ids, by which the table names them.
  void initializeVrfIds();

  // Zero when none is known.
  Pelix::EthAddr peerEthAddrForPeer(Bfd::Peer const& peer) const;
  void doAddToArpWaiter(Bfd::Peer const& peer, Disc disc);
  void doAddToNeighborUsers(Bfd::Peer const& peer, Disc disc);
  // For a machine that is going.
  void doRemoveFromNeighbors(Bfd::Peer const& peer, Disc disc);

private:
  ZEM_WATCHER(ZemArpShoal, Arp::Table::Status const);
  using DiscsOfNeighbor = Zem::HashMap<VirtualIp::VrfIpPair, Zem::Ptr<VrfIpToDiscriminatorMap>>;

  Pelix::EthAddr peerEthAddrForPeerHelper(Bfd::Peer const& peer) const;
  void handleArpEntry(Arp::Table::ArpKey const& key);
  void handleNeighborEntry(Arp::Table::ArpKey const& key);
  void maybeSignalArpWaiter(Arp::Table::ArpEntry const* entry, char const* kind);
  void doSignalArpWaiter(VirtualIp::VrfIpPair const& vrfIp);
  void doSignalNeighborUsers(VirtualIp::VrfIpPair const& vrfIp);

  NeighborSessions* const sessions_;
  Zem::Ptr<Vrf::VrfIdMap::Status const> const vrfIdMap_;
  Zem::Ptr<Bfd::ConfigBfdLag const> const configBfdLag_;
  ZemArpShoal arpShoal_;
  DiscsOfNeighbor arpWaiter_;
  DiscsOfNeighbor neighborUsers_; // whose frames carry the neighbour's MAC address
  Zem::Ptr<Vrf::VrfIdMap::NameToIdMap> vrfNameToIdMap_;
  Zem::Child<Vrf::VrfIdMap::ReverseMapper, Zem::Ptr<Vrf::VrfIdMap::Status const>,
             Zem::Ptr<Vrf::VrfIdMap::NameToIdMap>>
      vrfIdReverseMapper_{this};
};

} // namespace Vigil
