// Joins the switch's interfaces with the kernel's devices. One manager for each namespace keeps
// that namespace's DeviceIntfStatusDir; whoever needs the directories owns the root of the
// managers.
#pragma once

#include <unordered_map>

#include "state/Interface.h"
#include "state/KernelNetInfo.h"
#include "zem/Watcher.h"

namespace Interface {

// An interface is listed while it has a status, its local status names a device of the namespace,
// and the kernel has that device.
class NetNsIntfStatusManager : public Zem::Machine {
  ZEM_MACHINE(NetNsIntfStatusManager);

  struct Inputs {
    Zem::Ptr<AllIntfStatusDir const> allIntfStatusDir;
    Zem::Ptr<AllIntfStatusLocalDir const> allIntfStatusLocalDir;
    Zem::Ptr<DeviceIntfStatusDir> deviceIntfStatusDir;
    Zem::Ptr<KernelNetInfo::Status const> kernelNetInfo; // null stands for no devices
    std::optional<Pelix::NamespaceName> netNsName;       // none: match by device name alone
  };

  explicit NetNsIntfStatusManager(Inputs const& inputs);

private:
  using Entry = DeviceIntfStatusDir::IntfStatusAndDeviceName;

  void handleIntfStatusLocal(Pelix::IntfId const& intf);
  void handleDevice(Zem::String8 const& deviceName);
  void updateEntry(Pelix::IntfId const& intf);
  Entry currentEntry(Pelix::IntfId const& intf) const;

  ZEM_WATCHER(ZemAllIntfStatusDir, AllIntfStatusDir const);
  ZEM_WATCHER(ZemAllIntfStatusLocalDir, AllIntfStatusLocalDir const);
  ZEM_WATCHER(ZemKernelNetInfo, KernelNetInfo::Status const);

  ZemAllIntfStatusDir allIntfStatusDir_;
  ZemAllIntfStatusLocalDir allIntfStatusLocalDir_;
  ZemKernelNetInfo kernelNetInfo_;
  Zem::Ptr<DeviceIntfStatusDir> const deviceIntfStatusDir_;
  std::optional<Pelix::NamespaceName> const netNsName_;

  // The interfaces of this namespace. Two name the same device while one takes it from the other.
  Zem::HashMap<Pelix::IntfId, Zem::String8> deviceByIntf_;
  std::unordered_map<Zem::String8, std::vector<Pelix::IntfId>> intfsByDevice_;
};

class NetNsIntfStatusManagerRoot : public Zem::Machine {
  ZEM_MACHINE(NetNsIntfStatusManagerRoot);
  NetNsIntfStatusManagerRoot(Zem::Ptr<AllIntfStatusDir const> allIntfStatusDir,
                             Zem::Ptr<AllIntfStatusLocalDir const> allIntfStatusLocalDir,
                             bool filterByNetNs);

  // Fills the directory before it returns, and keeps it filled. It replaces the namespace's
  // earlier manager, if there is one.
  void intfStatusManagerIs(Zem::Ptr<DeviceIntfStatusDir> const& deviceIntfStatusDir,
                           Zem::Ptr<KernelNetInfo::Status const> const& kernelNetInfo,
                           Pelix::NamespaceName const& netNsName);
  // Leaves the directory as it stands.
  void intfStatusManagerDel(Pelix::NamespaceName const& netNsName) { managers_.del(netNsName); }

private:
  Zem::Ptr<AllIntfStatusDir const> const allIntfStatusDir_;
  Zem::Ptr<AllIntfStatusLocalDir const> const allIntfStatusLocalDir_;
  bool const filterByNetNs_;
  Zem::Machines<Pelix::NamespaceName, NetNsIntfStatusManager> managers_{this};
};

} // namespace Interface
