// Everything that the agent keeps for one VRF, from its set-up to its tear-down. The demultiplexer
// owns the roots, and makes no session in a VRF that has none. What needs the two machines is
// defined beside them.
#pragma once

#include "state/Arp.h"
#include "state/BfdConfig.h"
#include "state/BfdStatus.h"
#include "state/Interface.h"
#include "zem/Machine.h"

namespace Vigil {

class ArpSm;
class NetlinkSm;

class VrfRoot : public Zem::Entity {
  ZEM_ENTITY(VrfRoot, Entity);
  using NexthopStatus = Arp::MonitoredNexthop::Input::Status;

  VrfRoot(L3::VrfName const& vrfName, Zem::Ptr<NetlinkSm> const& netlinkSm);
  ~VrfRoot() override;

  ZEM_CONSTANT(L3::VrfName, vrfName);
  ZEM_CONSTANT(Zem::Ptr<NetlinkSm>, netlinkSm);
  // The devices of the VRF's namespace.
  ZEM_ATTRIBUTE(Zem::Ptr<Interface::DeviceIntfStatusDir>, kernelIntfDir);
  // The agent's own requests in the VRF, and in the default VRF those of the tunnel controllers.
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::AppConfig>, bfdAppConfig);
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::AppConfig const>, vxlanTunnelAppConfig);
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::AppConfig const>, vxlanTunnelTestAppConfig);
  // While `syncing`, the engine has yet to answer the sync request numbered `syncSeq`.
  ZEM_ATTRIBUTE(U32, syncSeq);
  ZEM_ATTRIBUTE(bool, syncing);
  // The set-up has run to its end.
  ZEM_ATTRIBUTE(bool, initialized);

  // Keeps a directory of that name; otherwise puts an empty one in its place.
  Zem::Ptr<Interface::DeviceIntfStatusDir> kernelIntfDirIs(Zem::Name const& name);
  void kernelIntfDirDel() { kernelIntfDirIs(Zem::Ptr<Interface::DeviceIntfStatusDir>()); }

  // Null on the standby. A monitor that was made from the same inputs is kept.
  Zem::Ptr<ArpSm> const& arpSm() const { return arpSm_.get(); }
  Zem::Ptr<ArpSm> arpSmIs(L3::VrfName const& vrfName,
                          Zem::Ptr<Bfd::StatusIntf const> const& statusIntf,
                          Zem::Ptr<Bfd::ConfigPeer const> const& configPeer,
                          Zem::Ptr<NexthopStatus> const& nexthopStatus);
  Zem::Ptr<ArpSm> arpSmDel();

private:
  Zem::Child<ArpSm, L3::VrfName, Zem::Ptr<Bfd::StatusIntf const>, Zem::Ptr<Bfd::ConfigPeer const>,
             Zem::Ptr<NexthopStatus>>
      arpSm_{Zem::ownSwitch};
};

Zem::Ptr<VrfRoot> vrfRootFactory(L3::VrfName const& vrfName, Zem::Ptr<NetlinkSm> const& netlinkSm);

} // namespace Vigil
