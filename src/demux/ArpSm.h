// Asks the ARP service to keep the peers of per-link interfaces resolved, because their member
// sessions write the neighbour's MAC address into their frames themselves. Each VRF root of the
// active supervisor owns one.
#pragma once

#include "state/Arp.h"
#include "state/BfdConfig.h"
#include "state/BfdStatus.h"
#include "zem/Watcher.h"

namespace Vigil {

class ArpSm final : public Zem::Machine {
  ZEM_MACHINE(ArpSm);
  using NexthopStatus = Arp::MonitoredNexthop::Input::Status;

  ArpSm(L3::VrfName vrfName, Zem::Ptr<Bfd::StatusIntf const> const& statusIntf,
        Zem::Ptr<Bfd::ConfigPeer const> const& configPeer, Zem::Ptr<NexthopStatus> nexthopStatus);
  ~ArpSm() override;

private:
  ZEM_WATCHER(ZemStatusIntf, Bfd::StatusIntf const);
  ZEM_WATCHER(ZemConfigPeer, Bfd::ConfigPeer const);

  void handleInitialized();
  void handleDestruction();
  void handlePerlink(Pelix::IntfId intf);
  void handlePeer(Bfd::Peer const& peer);
  bool nextHopWanted(Bfd::Peer const& peer) const;

  L3::VrfName vrfName_;
  ZemStatusIntf statusIntf_;
  ZemConfigPeer configPeer_;
  Zem::Ptr<NexthopStatus> nexthopStatus_;
};

Zem::Ptr<ArpSm> arpSmFactory(L3::VrfName vrfName, Zem::Ptr<Bfd::StatusIntf const> const& statusIntf,
                             Zem::Ptr<Bfd::ConfigPeer const> const& configPeer,
                             Zem::Ptr<ArpSm::NexthopStatus> const& nexthopStatus);

} // namespace Vigil
