// An echo comes back with one of our own addresses as its source, which the kernel takes only on a
// device with accept_local set. This keeps that on for each routed interface with echo configured,
// in every run mode, and off again where echo goes. The demultiplexer owns the only one.
#pragma once

#include "demux/KernelAccess.h"
#include "state/BfdConfig.h"
#include "state/Interface.h"
#include "state/L3.h"
#include "zem/Watcher.h"

namespace Vigil {

// Where the devices of a VRF are found.
class VrfDevices {
public:
  // Null for a VRF that is not set up.
  virtual Zem::Ptr<Interface::DeviceIntfStatusDir const>
  kernelIntfDir(L3::VrfName const& vrf) const = 0;
  virtual Pelix::NamespaceName networkNamespace(L3::VrfName const& vrf) const = 0;

protected:
  ~VrfDevices() = default;
};

class AcceptLocal final : public Zem::Machine {
  ZEM_MACHINE(AcceptLocal);

  AcceptLocal(VrfDevices const* vrfDevices, Zem::Ptr<KernelAccess> kernelAccess,
              Zem::Ptr<Bfd::ConfigIntf const> configIntf,
              Zem::Ptr<L3::Intf::StatusDir const> l3Status);

  void handleIntfEchoOn(Pelix::IntfId const& intf);
  void handleIntfEchoOn();
  // A device that is new, or new to its namespace, has the kernel's default setting.
  void handleIsdnEchoOn(Pelix::IntfId const& intf);
  // An interface that was never written needs no reset.
  void echoOnL3IntfStatusDelAll();

private:
  class ZemEchoOnL3IntfStatus final : public Zem::Watcher<Self, L3::Intf::Status const> {
  public:
    using Watcher::Watcher;
    void vrfIs(L3::VrfName vrf);
    void handleAcceptLocal(L3::VrfName previous, L3::VrfName current);
    void handleDel();

  private:
    void react(Change const& change) override;
    L3::VrfName vrf_; // as last applied
  };

  void echoOnL3IntfStatusDel(Pelix::IntfId const& intf);
  void setAcceptLocal(L3::VrfName const& vrf, Pelix::IntfId const& intf, bool value);

  VrfDevices const* const vrfDevices_;
  Zem::Ptr<KernelAccess> const kernelAccess_;
  Zem::Ptr<Bfd::ConfigIntf const> const configIntf_;
  Zem::Ptr<L3::Intf::StatusDir const> const l3Status_;
  Zem::Watchers<Pelix::IntfId, ZemEchoOnL3IntfStatus> echoOnL3IntfStatus_;
  Zem::HashMap<Pelix::IntfId, bool> debugAcceptLocalOn_; // the value last written
};

} // namespace Vigil
