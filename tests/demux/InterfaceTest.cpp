/*
 * Changes interfaces, addresses, neighbours and VRFs beneath the left switch, then looks at the
 * frames it sends, the status it publishes and the settings it writes to the kernel. What is laid
 * down before start() is the state the agent finds, and later changes reach it while it runs.
 * Frame checks compare the whole set of devices and sources, so a frame from an old address fails
 * them just as a missing one does.
 */
#include "state/Arp.h"
#include "state/Ip.h"
#include "state/L3.h"
#include "support/Parsed.h"
#include "support/Rig.h"

namespace Testing {
namespace {

using Pelix::IntfId;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

struct Interfaces : TwoSwitches {
  // What the left switch sends from now on, as "device source".
  std::set<std::string> sources(bool echo) {
    // Gives the change two seconds to take hold, then throws away the frames sent meanwhile, which
    // may still bear the old address. Only the next five seconds count.
    clock.advance(2s);
    left.sent.clear();
    clock.advance(5s);
    std::set<std::string> seen;
    for (Frame const& frame : left.sent) {
      if (frame.isEcho() == echo) {
        seen.insert(fmt::format("{} {}", frame.device, frame.src));
      }
    }
    return seen;
  }
  std::set<std::string> controlSources() { return sources(false); }
  std::set<std::string> echoSources() { return sources(true); }

  U32 publishedIfIndex(char const* intf) const {
    return left.supervisor().statusPeer()->intfToPeerMap(IntfId(intf))->kernelIfIndex();
  }

  Zem::Ptr<L3::Intf::StatusDir> l3Status() const {
    return left.supervisor().entity<L3::Intf::StatusDir>("l3/intf/status");
  }
};

TEST_F(Interfaces, SessionAndEchoFollowANewIfIndex) {
  left.echoIs("eth1", true);
  bringUp();
  // The interface is in this VRF already, so the index is what the session and the echo have to
  // follow.
  left.moveInterface("eth1", "default");
  EXPECT_THAT(echoSources(), ElementsAre("eth1 10.0.0.1"));
  EXPECT_THAT(left.session(), IsUp());
  EXPECT_EQ(publishedIfIndex("eth1"), left.device("eth1").ifIndex);
}

TEST_F(Interfaces, SessionStartsWhenItsInterfaceAppears) {
  left.request("10.0.2.2", "eth2");
  right.request("10.0.2.1", "eth2");
  start();
  EXPECT_THAT(controlSources(), IsEmpty());
  addLink("eth2", 2);
  EXPECT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }));
}

TEST_F(Interfaces, SessionFindsItsDeviceWhenTheL3StatusArrivesLast) {
  addLink("eth2", 2, "red");
  requestBothWays("eth2");
  // Takes away the L3 status of eth2 during the start, so the agent has the device but not its
  // VRF. The published index stays 0 until the status is back.
  left.supervisor().start([&] { l3Status()->intfStatusDel(IntfId("eth2")); });
  start();
  EXPECT_EQ(publishedIfIndex("eth2"), 0U);
  l3Status()->intfStatusIs(IntfId("eth2"), L3::VrfName("red"));
  EXPECT_EQ(publishedIfIndex("eth2"), left.device("eth2").ifIndex);
  EXPECT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }));
}

TEST_F(Interfaces, SessionsOfBothFamiliesFollowAChangedAddress) {
  requestBothWays("eth1", Pelix::AddressFamily::ipv4);
  requestBothWays("eth1", Pelix::AddressFamily::ipv6);
  bringUp();
  left.removeAddress("eth1", "10.0.0.1/24");
  // The IPv4 session has no source left and falls silent, without stopping its IPv6 fellow on the
  // same interface.
  EXPECT_THAT(controlSources(), ElementsAre("eth1 fd00::1"));

  left.addAddress("eth1", "10.0.0.7/24");
  left.addAddress("eth1", "fd00::7/64");
  // Here the new address came before the old one went, while IPv4 had a gap between the two. Both
  // orders must end with the new source.
  left.removeAddress("eth1", "fd00::1/64");
  EXPECT_THAT(controlSources(), ElementsAre("eth1 10.0.0.7", "eth1 fd00::7"));
}

TEST_F(Interfaces, SessionIsHandedAStatusThatReplacesTheOldOne) {
  bringUp();
  auto const ipStatus = left.supervisor().entity<Ip::Status>("ip/status");
  // Deleting and creating makes a new status object. A session that held on to the old one would
  // not learn the new address.
  ipStatus->ipIntfStatusDel(IntfId("eth1"));
  ipStatus->ipIntfStatusIs(IntfId("eth1"))
      ->activeAddrWithMaskIs(parsed<Pelix::IpAddrWithMask>("10.0.0.7/24"));
  EXPECT_THAT(controlSources(), ElementsAre("eth1 10.0.0.7"));
}

TEST_F(Interfaces, BridgedAggregateStartsWhenItsNeighbourIsConfigured) {
  left.addAggregate("po1", Bfd::PerlinkMode::rfc7130, {"p1"});
  // Unrouted, so the source has to come from the global local address, and the neighbour from the
  // settings of po1.
  left.device("po1").routed = false;
  left.config.global.localAddress.v4 = parsed<Pelix::IpGenAddr>("10.9.0.1");
  left.request("10.9.0.2", "po1");
  start();
  EXPECT_THAT(controlSources(), IsEmpty());

  left.settings("po1").neighbor.v4 = parsed<Pelix::IpGenAddr>("10.9.0.2");
  left.apply();
  EXPECT_THAT(controlSources(), ElementsAre("p1 10.9.0.1"));
  EXPECT_THAT(left.supervisor().kernel->routes, ElementsAre("default 10.9.0.1"));
}

using Neighbours = Interfaces;

TEST_F(Neighbours, MembersWaitForTheNeighbourOfTheirAggregateInTheirVrf) {
  addAggregate("po1", 1, Bfd::PerlinkMode::perLink, {"p1", "p2"}, "red");
  // The aggregate comes with its neighbour known, which would leave nothing to wait for.
  left.removeNeighbour("po1", "10.0.1.2");
  left.request("10.0.1.2", "po1");
  start();
  Pelix::EthAddr const mac = right.device("po1").mac;
  // The right address and MAC, but on an interface outside the aggregate and its VRF, so the
  // members must not start.
  left.addNeighbour("eth1", "10.0.1.2", mac);
  EXPECT_THAT(controlSources(), IsEmpty());

  left.addNeighbour("po1", "10.0.1.2", mac);
  EXPECT_THAT(controlSources(), ElementsAre("p1 10.0.1.1", "p2 10.0.1.1"));
  EXPECT_EQ(left.sent.back().dstMac, mac);
}

TEST_F(Neighbours, WaiterWokenByAnotherInterfaceKeepsWaiting) {
  for (auto const& [lag, port] : {std::pair("po1", "p1"), std::pair("po2", "p2")}) {
    left.addAggregate(lag, Bfd::PerlinkMode::perLink, {port});
    left.addAddress(lag, "fe80::1/64");
    // Both aggregates have a peer with the same link-local address, which means something only
    // together with its interface. The entry on po1 may wake the waiter of po2, which must then
    // look again and go on waiting.
    left.request("fe80::2", lag);
  }
  start();
  left.addNeighbour("po1", "fe80::2", right.device("eth1").mac);
  EXPECT_THAT(controlSources(), ElementsAre("p1 fe80::1"));
  left.addNeighbour("po2", "fe80::2", right.device("eth1").mac);
  EXPECT_THAT(controlSources(), ElementsAre("p1 fe80::1", "p2 fe80::1"));
}

TEST_F(Neighbours, EchoWaitsForTheNeighbour) {
  auto const table = [&] { return left.supervisor().entity<Arp::Table::Status>("arp/status"); };
  bringUp();
  // The kernel keeps the neighbour, and so the control packets keep flowing.
  Arp::Table::ArpEntry const resolved = table()->arpEntry().begin()->second;
  // Keeps the key but empties the rest, so the echo has no MAC to go to. The copy taken above
  // brings the entry back later.
  table()->arpEntryIs({resolved.key, {}});
  left.echoIs("eth1", true);
  EXPECT_THAT(echoSources(), IsEmpty());

  table()->arpEntryIs(resolved);
  EXPECT_THAT(echoSources(), ElementsAre("eth1 10.0.0.1"));
  EXPECT_EQ(left.flaps(), 0U);
}

// An echo comes back with the switch's own address as its source, and Linux drops such packets
// unless accept_local is set on the interface. These tests read what the agent wrote, keyed by
// VRF, device and setting.
struct AcceptLocal : Interfaces {
  std::map<std::string, std::string>& settings() { return left.supervisor().kernel->settings; }
};

TEST_F(AcceptLocal, FollowsEchoOnItsInterfaceAlone) {
  addLink("eth2", 2, "red");
  start();
  // No session is requested on eth2, so the echo configuration alone must do it. The exact match
  // also shows that eth1 is left untouched.
  left.echoIs("eth2", true);
  EXPECT_THAT(settings(), ElementsAre(Pair("red eth2 accept_local", "1")));
  left.echoIs("eth2", false);
  EXPECT_THAT(settings(), ElementsAre(Pair("red eth2 accept_local", "0")));
}

TEST_F(AcceptLocal, FollowsTheDevice) {
  left.addVrf("red");
  left.echoIs("eth1", true);
  start();
  // Forgets what the start wrote, so the entry found next must have been written for the new
  // device.
  settings().clear();
  left.moveInterface("eth1", "default");
  EXPECT_THAT(settings(), ElementsAre(Pair("default eth1 accept_local", "1")));

  left.moveInterface("eth1", "red");
  EXPECT_THAT(settings(), Contains(Pair("red eth1 accept_local", "1")));
  // The status now names another VRF than the one the device is in. The value must go back to 0
  // where the device really is.
  l3Status()->intfStatus(IntfId("eth1"))->vrfIs(L3::VrfName::defaultVrf());
  EXPECT_THAT(settings(), Contains(Pair("red eth1 accept_local", "0")));
}

TEST_F(AcceptLocal, IsSetOnTheStandbyTooAndResetAtAnOrderlyExit) {
  addLink("eth2", 2, "red");
  left.echoIs("eth1", true);
  left.echoIs("eth2", true);
  start();
  auto const both = [](char const* value) {
    return ElementsAre(Pair("default eth1 accept_local", value),
                       Pair("red eth2 accept_local", value));
  };
  EXPECT_THAT(settings(), both("1"));
  EXPECT_THAT(left.addStandby().kernel->settings, both("1"));

  // The kernel would keep the setting after the agent is gone, so the agent has to take it back
  // while it is being destroyed.
  left.supervisor().destroyAgent();
  EXPECT_THAT(settings(), both("0"));
}

} // namespace
} // namespace Testing
