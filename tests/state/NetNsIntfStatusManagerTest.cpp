/*
 * Checks the directory of a namespace's interfaces, which a manager joins from three inputs: the
 * statuses that exist, the namespace and device of each interface, and the kernel's index for each
 * device. The fixture owns the inputs and the root that holds the manager. A test changes the
 * inputs before or after `start` creates the manager, and reads the result through `listed`.
 */
#include "state/NetNsIntfStatusManager.h"

#include <gmock/gmock.h>

#include <map>

namespace Interface {
namespace {

using Pelix::IntfId;
using Pelix::NamespaceName;
using Indices = std::map<std::string, U32>;

class KernelIntfDir : public testing::Test {
protected:
  void addInterface(char const* name, NamespaceName const& netNs, char const* device) {
    statuses->intfStatusIs(IntfId(name));
    locals->intfStatusLocalIs(IntfId(name), netNs, device);
  }

  void start() { root->intfStatusManagerIs(dir, kernel, red); }

  // What the directory lists, having checked that it says the same by index.
  Indices listed() const {
    Indices byIntf;
    Indices byIndex;
    for (auto const& [intf, entry] : dir->intfStatusAndDeviceName()) {
      byIntf[intf.stringValue()] = entry.ifIndex;
    }
    for (auto const& [ifIndex, entry] : dir->intfStatusByIfIndex()) {
      byIndex[entry.intfStatus->intfId().stringValue()] = ifIndex;
    }
    EXPECT_EQ(byIndex, byIntf);
    // A stale index that still led to the same interface would vanish in `byIndex`, which is keyed
    // by name; only the count of entries shows it.
    EXPECT_EQ(dir->intfStatusByIfIndex().size(), byIntf.size());
    return byIntf;
  }

  NamespaceName const red{"red"};
  NamespaceName const blue{"blue"};
  Zem::Ptr<AllIntfStatusDir> statuses = Zem::make<AllIntfStatusDir>();
  Zem::Ptr<AllIntfStatusLocalDir> locals = Zem::make<AllIntfStatusLocalDir>();
  Zem::Ptr<KernelNetInfo::Status> kernel = Zem::make<KernelNetInfo::Status>();
  Zem::Ptr<DeviceIntfStatusDir> dir = Zem::make<DeviceIntfStatusDir>();
  Zem::Ptr<NetNsIntfStatusManagerRoot> root =
      Zem::make<NetNsIntfStatusManagerRoot>(statuses, locals, true);
};

TEST_F(KernelIntfDir, IsFilledAtOnceWithTheDevicesOfItsOwnNamespace) {
  addInterface("uplink", red, "eth1");
  // The same device name in another namespace must not match, "absent" has no index in the kernel,
  // and "lo" has an index but no interface, so one entry of three is left.
  addInterface("elsewhere", blue, "eth1");
  addInterface("absent", red, "eth2");
  kernel->ifIndexIs("eth1", 7);
  kernel->ifIndexIs("lo", 1);
  start();
  EXPECT_EQ(listed(), (Indices{{"uplink", 7}}));
  EXPECT_EQ(dir->intfStatusAndDeviceName(IntfId("uplink")).deviceName, "eth1");
}

TEST_F(KernelIntfDir, FollowsTheDeviceTheStatusAndTheNamespaceUntilItsManagerGoes) {
  IntfId const uplink("uplink");
  start();
  addInterface("uplink", red, "eth1");
  kernel->ifIndexIs("eth1", 7);

  // A new index is one change, and never an absence in between.
  std::vector<Indices> seen;
  // `listed` runs within each notification, so the views by name and by index must agree at every
  // announced step, not just at the end.
  Zem::Listener const listener(dir, DeviceIntfStatusDir::intfStatusAndDeviceNameAttr,
                               [&] { seen.push_back(listed()); });
  kernel->ifIndexIs("eth1", 8);
  kernel->ifIndexDel("eth1");
  kernel->ifIndexIs("eth1", 9);
  // The entry needs both the status and the local record: it goes with the status, returns with
  // index 9 when the status does, and goes again when the interface moves to `blue`.
  statuses->intfStatusDel(uplink);
  statuses->intfStatusIs(uplink);
  locals->intfStatusLocalIs(uplink, blue, "eth1");
  // The directory is already empty here, so this adds nothing to `seen`. Neither does the return
  // to `red` below, as no manager is left to act on it.
  root->intfStatusManagerDel(red);
  locals->intfStatusLocalIs(uplink, red, "eth1");

  Indices const none;
  Indices const at8{{"uplink", 8}};
  Indices const at9{{"uplink", 9}};
  EXPECT_THAT(seen, testing::ElementsAre(at8, none, at9, none, at9, none));
}

TEST_F(KernelIntfDir, AnIndexThatPassesBetweenInterfacesEndsWithItsLastHolder) {
  start();
  addInterface("a", red, "eth1");
  addInterface("b", red, "eth2");
  kernel->ifIndexIs("eth1", 7);

  // The device is renamed.
  kernel->ifIndexIs("eth2", 7);
  // Both devices have index 7 until this line. Removing eth1 must drop the entry of "a" without
  // taking index 7 from "b".
  kernel->ifIndexDel("eth1");
  EXPECT_EQ(listed(), (Indices{{"b", 7}}));

  // Another interface claims it for a moment.
  locals->intfStatusLocalIs(IntfId("a"), red, "eth2");
  // "a" and "b" both stand on eth2 until now, so index 7 must lead to "b" again whichever of them
  // held it meanwhile.
  locals->intfStatusLocalDel(IntfId("a"));
  EXPECT_EQ(listed(), (Indices{{"b", 7}}));
}

} // namespace
} // namespace Interface
