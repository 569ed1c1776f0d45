/*
 * Three watchers feed one recomputation. A changed interface status goes straight to updateEntry;
 * a changed local status first files the interface under its device; a changed kernel index
 * reaches the interfaces through that filing. The two maps hold one relation in both directions
 * and change together in handleIntfStatusLocal. updateEntry compares what the directory holds with
 * what currentEntry derives from the present inputs, then writes or deletes.
 */
#include "state/NetNsIntfStatusManager.h"

namespace Interface {

NetNsIntfStatusManager::NetNsIntfStatusManager(Inputs const& inputs)
    : allIntfStatusDir_(this, inputs.allIntfStatusDir),
      allIntfStatusLocalDir_(this, inputs.allIntfStatusLocalDir),
      kernelNetInfo_(this, inputs.kernelNetInfo), deviceIntfStatusDir_(inputs.deviceIntfStatusDir),
      netNsName_(inputs.netNsName) {
  // kernelNetInfo_ is left out of the check because null is a legal input.
  ZEM_ASSERT(allIntfStatusDir_ && allIntfStatusLocalDir_ && deviceIntfStatusDir_);
  // Walking the local statuses is enough, since an interface without one has no device and so no
  // entry.
  for (auto const& local : allIntfStatusLocalDir_->intfStatusLocal()) {
    handleIntfStatusLocal(local.first);
  }
}

void NetNsIntfStatusManager::ZemAllIntfStatusDir::react(Change const& change) {
  change.on(AllIntfStatusDir::intfStatusAttr, &Self::updateEntry);
}

void NetNsIntfStatusManager::ZemAllIntfStatusLocalDir::react(Change const& change) {
  change.on(AllIntfStatusLocalDir::intfStatusLocalAttr, &Self::handleIntfStatusLocal);
}

void NetNsIntfStatusManager::ZemKernelNetInfo::react(Change const& change) {
  change.on(KernelNetInfo::Status::ifIndexAttr, &Self::handleDevice);
}

void NetNsIntfStatusManager::handleIntfStatusLocal(Pelix::IntfId const& intf) {
  // The old filing is undone by the remembered name, because the local status may already carry a
  // new one or be gone. Unfiling first also keeps a repeated call from listing the interface
  // twice.
  if (auto const oldDevice = deviceByIntf_.take(intf)) {
    auto const intfs = intfsByDevice_.find(*oldDevice);
    std::erase(intfs->second, intf);
    if (intfs->second.empty()) {
      intfsByDevice_.erase(intfs);
    }
  }
  IntfStatusLocal const* const local = allIntfStatusLocalDir_->intfStatusLocal().find(intf);
  if (local != nullptr && (!netNsName_ || local->netNsName == *netNsName_)) {
    deviceByIntf_.put(intf, local->deviceName);
    intfsByDevice_[local->deviceName].push_back(intf);
  }
  // This runs for an interface just unfiled as well: currentEntry then comes back empty and the
  // entry is deleted.
  updateEntry(intf);
}

void NetNsIntfStatusManager::handleDevice(Zem::String8 const& deviceName) {
  if (auto const found = intfsByDevice_.find(deviceName); found != intfsByDevice_.end()) {
    // The copy keeps the loop valid even if the list changes while entries are written.
    for (auto const& intf : std::vector(found->second)) {
      updateEntry(intf);
    }
  }
}

// The index is brought up to date first: watchers follow the entries by interface.
void NetNsIntfStatusManager::updateEntry(Pelix::IntfId const& intf) {
  DeviceIntfStatusDir& dir = *deviceIntfStatusDir_;
  Entry const old = dir.intfStatusAndDeviceName(intf);
  Entry const entry = currentEntry(intf);
  // After a rename of the device its index may already belong to another interface.
  bool const releasesIndex =
      old.ifIndex != entry.ifIndex && old.intfStatus && dir.intfStatusByIfIndex(old.ifIndex) == old;
  // Say A was listed under index 7 and now has 9. Index 7 is deleted only while it still holds A's
  // old entry; if B has been written there since, B stays.
  if (releasesIndex) {
    dir.intfStatusByIfIndexDel(old.ifIndex);
  }
  if (entry.intfStatus) {
    dir.intfStatusByIfIndexIs(entry.ifIndex, entry);
    dir.intfStatusAndDeviceNameIs(intf, entry);
  } else {
    dir.intfStatusAndDeviceNameDel(intf);
  }
  // If A and B both name a device with index 7 and B was written last, B's leaving deletes 7, and
  // this call lets A claim it. The new state is stored beforehand, so a nested call finds nothing
  // more to release and the recursion ends.
  if (releasesIndex) { // to any other interface that names the same device
    handleDevice(old.deviceName);
  }
}

NetNsIntfStatusManager::Entry
NetNsIntfStatusManager::currentEntry(Pelix::IntfId const& intf) const {
  Zem::String8 const* const deviceName = deviceByIntf_.find(intf);
  if (deviceName == nullptr || !kernelNetInfo_) {
    return {};
  }
  Entry const entry{allIntfStatusDir_->intfStatus(intf), *deviceName,
                    kernelNetInfo_->ifIndex(*deviceName)};
  // Index 0 counts as no device. A partial match yields the empty entry, so updateEntry need test
  // intfStatus alone.
  return entry.intfStatus && entry.ifIndex != 0 ? entry : Entry();
}

NetNsIntfStatusManagerRoot::NetNsIntfStatusManagerRoot(
    Zem::Ptr<AllIntfStatusDir const> allIntfStatusDir,
    Zem::Ptr<AllIntfStatusLocalDir const> allIntfStatusLocalDir, bool filterByNetNs)
    : allIntfStatusDir_(std::move(allIntfStatusDir)),
      allIntfStatusLocalDir_(std::move(allIntfStatusLocalDir)), filterByNetNs_(filterByNetNs) {}

void NetNsIntfStatusManagerRoot::intfStatusManagerIs(
    Zem::Ptr<DeviceIntfStatusDir> const& deviceIntfStatusDir,
    Zem::Ptr<KernelNetInfo::Status const> const& kernelNetInfo,
    Pelix::NamespaceName const& netNsName) {
  managers_.del(netNsName);
  // Without the filter the namespace name serves just as the manager's key.
  managers_.is(netNsName, NetNsIntfStatusManager::Inputs{allIntfStatusDir_, allIntfStatusLocalDir_,
                                                         deviceIntfStatusDir, kernelNetInfo,
                                                         filterByNetNs_ ? std::optional(netNsName)
                                                                        : std::nullopt});
}

} // namespace Interface
