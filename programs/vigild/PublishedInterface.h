// One kernel device, published as an interface of the switch for as long as this object lives: its
// status, VRF, addresses and neighbours. Its VRF owns it and tells it of changes.
#pragma once

#include <set>

#include "orbis/EntityManager.h"
#include "state/Arp.h"
#include "state/Interface.h"
#include "state/Ip.h"
#include "state/Ip6.h"
#include "state/KernelNetInfo.h"
#include "state/L3.h"
#include "vigild/KernelState.h"

namespace Vigild {

// Where the interfaces of one VRF are published.
struct InterfaceTables {
  InterfaceTables(Orbis::EntityManager& em, L3::VrfName const& vrf, U32 vrfId,
                  Pelix::NamespaceName const& netns);

  L3::VrfName vrf;
  U32 vrfId;
  Pelix::NamespaceName netns;

  Zem::Ptr<KernelNetInfo::Status> devices;
  Zem::Ptr<Interface::AllIntfStatusDir> status;
  Zem::Ptr<Interface::AllIntfStatusLocalDir> local;
  Zem::Ptr<Interface::EthIntfStatusDir> ethernet;
  Zem::Ptr<Interface::AllEthPhyIntfStatusDir> ports;
  Zem::Ptr<L3::Intf::ConfigDir> l3Config;
  Zem::Ptr<L3::Intf::StatusDir> l3Status;
  Zem::Ptr<Ip::Config> ipConfig;
  Zem::Ptr<Ip::Status> ipStatus;
  Zem::Ptr<Ip6::Config> ip6Config;
  Zem::Ptr<Ip6::Status> ip6Status;
  Zem::Ptr<Arp::Table::Status> neighbors;
};

class PublishedInterface {
public:
  PublishedInterface(InterfaceTables const& tables, Pelix::IntfId const& id, Link const& link,
                     bool routed);
  PublishedInterface(PublishedInterface const&) = delete;
  PublishedInterface& operator=(PublishedInterface const&) = delete;
  ~PublishedInterface();

  Pelix::IntfId const& id() const { return id_; }
  U32 ifIndex() const { return ifIndex_; }

  void update(Link const& link, bool routed);
  void updateAddress(Link const& link, Pelix::IpGenAddrWithMask const& address);
  void updateNeighbor(Pelix::IpGenAddr const& address, Pelix::EthAddr const& mac);

private:
  void publishAddresses(Link const& link);
  void routedIs(bool routed);
  void updateAddress4(Link const& link, Pelix::IpGenAddrWithMask const& address);
  void updateAddress6(Link const& link, Pelix::IpGenAddrWithMask const& address);

  InterfaceTables const& tables_;
  Pelix::IntfId const id_;
  Zem::String8 const device_;
  U32 const ifIndex_;
  std::set<Pelix::IpGenAddr> neighbors_; // published; the kernel's record may go before ours
};

} // namespace Vigild
