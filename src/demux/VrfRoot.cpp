#include "demux/VrfRoot.h"

#include "demux/ArpSm.h"

namespace Vigil {

VrfRoot::VrfRoot(L3::VrfName const& vrfName, Zem::Ptr<NetlinkSm> const& netlinkSm)
    : vrfName_(vrfName), netlinkSm_(netlinkSm) {}

VrfRoot::~VrfRoot() {
  arpSmDel();
}

Zem::Ptr<Interface::DeviceIntfStatusDir> VrfRoot::kernelIntfDirIs(Zem::Name const& name) {
  if (!kernelIntfDir() || kernelIntfDir()->name() != name) {
    kernelIntfDirIs(Zem::make<Interface::DeviceIntfStatusDir>(name));
  }
  return kernelIntfDir();
}

Zem::Ptr<ArpSm> VrfRoot::arpSmIs(L3::VrfName const& vrfName,
                                 Zem::Ptr<Bfd::StatusIntf const> const& statusIntf,
                                 Zem::Ptr<Bfd::ConfigPeer const> const& configPeer,
                                 Zem::Ptr<NexthopStatus> const& nexthopStatus) {
  return arpSm_.is(vrfName, statusIntf, configPeer, nexthopStatus);
}

Zem::Ptr<ArpSm> VrfRoot::arpSmDel() {
  return arpSm_.del();
}

Zem::Ptr<VrfRoot> vrfRootFactory(L3::VrfName const& vrfName, Zem::Ptr<NetlinkSm> const& netlinkSm) {
  return Zem::make<VrfRoot>(vrfName, netlinkSm);
}

} // namespace Vigil
