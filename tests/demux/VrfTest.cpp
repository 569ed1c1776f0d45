/*
 * Runs two simulated switches and checks what the left agent publishes, opens and installs as a
 * VRF comes, goes, changes state or fails to be set up. The tests drive this mostly through the
 * local VRF status, whose state they set directly, and read the outcome from the session status,
 * the engine's open sockets, the next-hop lists and the kernel's routes. Links, aggregates and
 * requests may be laid down before the agent starts or while it runs. Simulated time moves when a
 * test advances the clock or waits for a condition, so checks made right after a state change
 * expect an immediate effect.
 */
#include "orbis/Cell.h"
#include "state/Arp.h"
#include "state/Ip.h"
#include "support/Rig.h"

namespace Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

L3::VrfName const red("red");

struct Vrfs : TwoSwitches {
  Zem::Ptr<Ip::AllVrfStatusLocal> localVrfs() const {
    return left.supervisor().entity<Ip::AllVrfStatusLocal>(Cell::path("ip/vrf/status/local"));
  }

  Zem::Ptr<Ip::AllVrfStatusGlobal> globalVrfs() const {
    return left.supervisor().entity<Ip::AllVrfStatusGlobal>("ip/vrf/status/global");
  }

  // Looks the entry up afresh at each call and tests as false when it is absent, which lets a test
  // check for existence as well as content.
  Zem::Ptr<Bfd::AppConfig> ownConfig() const {
    return left.supervisor().em().getEntity<Bfd::AppConfig>("bfd/config/app/bfd/red/bfd");
  }

  bool published() const { return left.supervisor().statusPeer()->vrfNsMap().contains(red); }
};

TEST_F(Vrfs, SessionFollowsAVrfThatGoesAndComesBack) {
  addLink("eth2", 2, "red");
  requestBothWays("eth1");
  requestBothWays("eth2");
  bringUp();
  EXPECT_TRUE(published());
  EXPECT_EQ(ownConfig()->appPid(), 1U);
  // One socket per VRF: default for eth1 and red for eth2. The count falls to 1 once red is
  // removed.
  EXPECT_EQ(left.engine().openSockets(), 2U);

  left.removeVrf("red");
  clock.advance(2s);
  EXPECT_THAT(right.session(right.peer("10.0.2.1", "eth2")), testing::Not(IsUp()));
  EXPECT_FALSE(published());
  EXPECT_FALSE(left.supervisor().em().getEntity("bfd/config/app/bfd/red"));
  EXPECT_EQ(left.engine().openSockets(), 1U);

  left.addVrf("red");
  EXPECT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }));
  // The one flap is the eth2 session in red; had eth1 gone down too, the count would be 2.
  EXPECT_EQ(right.flaps(), 1U) << "the default VRF is not disturbed";
}

TEST_F(Vrfs, SessionThatOutlivesItsRootKeepsItsDiscriminator) {
  Wire& link = addLink("eth2", 2, "red");
  requestBothWays("eth2");
  bringUp();
  auto const disc = left.session()->localDisc();

  // The status object stays and just its state changes, unlike with removeVrf. Stepping back to
  // initializing does not withdraw a VRF that is already running; deleting does.
  localVrfs()->vrf(red)->stateIs(Ip::VrfState::initializing);
  EXPECT_TRUE(published());
  localVrfs()->vrf(red)->stateIs(Ip::VrfState::deleting);
  EXPECT_FALSE(published());
  clock.advance(2s);
  localVrfs()->vrf(red)->stateIs(Ip::VrfState::active);
  clock.advance(5s);
  EXPECT_THAT(left.session(), IsUp());
  EXPECT_THAT(right.session(), IsUp());
  EXPECT_EQ(left.session()->localDisc(), disc);

  // Being Up again could be a stale status, so the link is cut to prove that failures are still
  // detected after the return.
  link.cut();
  clock.advance(900ms);
  EXPECT_THAT(left.session(), IsDown());
}

TEST_F(Vrfs, NeedsItsGlobalStatusAndANamespace) {
  start();
  left.engine().serveOnly({"default", "red"});
  auto const status = localVrfs()->vrfIs(red);
  // Steps through initializing first so that active is a real change each time, also after an
  // earlier call has left the state at active.
  auto const activate = [&] {
    status->stateIs(Ip::VrfState::initializing);
    status->stateIs(Ip::VrfState::active);
    return published();
  };
  // Each condition is missing once: first the namespace, then the global status. With both present
  // the same transition publishes the VRF.
  globalVrfs()->vrfIs(red, true);
  EXPECT_FALSE(activate());

  status->networkNamespaceIs(Pelix::NamespaceName("red"));
  globalVrfs()->vrfDel(red);
  EXPECT_FALSE(activate());
  EXPECT_EQ(left.engine().openSockets(), 1U);

  globalVrfs()->vrfIs(red, true);
  EXPECT_TRUE(activate());
}

TEST_F(Vrfs, DefaultVrfIgnoresTheStateOfItsStatus) {
  bringUp();
  localVrfs()->vrf(L3::VrfName::defaultVrf())->stateIs(Ip::VrfState::deleting);
  // If deleting had torn the default VRF down, nobody would notice this cut and the session would
  // not go Down in time.
  wire.cut();
  clock.advance(900ms);
  EXPECT_THAT(left.session(), IsDown());
}

struct FailsOnce final : Vigil::RandomSource {
  // The count rises before the throw, so the first call fails with calls at 1 and later ones
  // return 2, 3 and so on, all different.
  U32 randomU32() override { return ++calls > 1 ? calls : throw std::runtime_error("no entropy"); }
  U32 calls = 0;
};

TEST_F(Vrfs, SetUpThatStoppedPartWayIsDoneAgain) {
  addLink("eth2", 2, "red");
  requestBothWays("eth2");
  left.supervisor().start([&] {
    left.supervisor().em().serviceIs<Vigil::RandomSource>(Zem::make<FailsOnce>());
    // Holds red back while the agent starts, so that its set-up, and with it the failing draw,
    // happens at the change to active below.
    localVrfs()->vrf(red)->stateIs(Ip::VrfState::initializing);
  });
  start();
  localVrfs()->vrf(red)->stateIs(Ip::VrfState::active);
  ASSERT_THAT(log.lines("no entropy"), testing::SizeIs(1));
  log.clear();

  localVrfs()->vrf(red)->stateIs(Ip::VrfState::initializing);
  localVrfs()->vrf(red)->stateIs(Ip::VrfState::active);
  EXPECT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }));
  // Default and red hold one socket each; a third would be left over from the attempt that failed.
  EXPECT_EQ(left.engine().openSockets(), 2U);
}

TEST_F(Vrfs, OwnConfigurationReplacesAnEntryOfAnotherType) {
  start();
  // The foreign entry sits first where the directory of red belongs, then where the configuration
  // inside it belongs. Removing the VRF clears the path for the next round.
  for (char const* path : {"bfd/config/app/bfd/red", "bfd/config/app/bfd/red/bfd"}) {
    left.supervisor().entity<Bfd::ConfigInfo>(path);
    left.addVrf("red");
    EXPECT_TRUE(ownConfig()) << path;
    left.removeVrf("red");
  }
}

TEST_F(Vrfs, EachMonitorsTheNextHopsOfItsOwnAggregates) {
  addAggregate("po1", 1, Bfd::PerlinkMode::perLink, {"p1"});
  addAggregate("po2", 2, Bfd::PerlinkMode::perLink, {"p2"}, "red");
  for (char const* intf : {"eth1", "po1", "po2"}) {
    requestBothWays(intf);
  }
  bringUp();
  auto const monitored = [&](char const* path) {
    std::vector<std::string> entries;
    auto const& em = left.supervisor().em();
    // The default VRF has a single list at its path, while other VRFs share a directory keyed by
    // name. The typed lookup yields null for the former, which selects the plain list.
    auto const perVrf = em.getEntity<Arp::MonitoredNexthop::Input::VrfStatusDir>(path);
    auto const input = perVrf ? perVrf->vrfStatus("red")
                              : em.getEntity<Arp::MonitoredNexthop::Input::Status>(path);
    for (auto const& [entry, wanted] : input->nextHop()) {
      entries.push_back(fmt::format("{} {}", entry.addr, entry.intfId));
    }
    return entries;
  };
  // The session on eth1 is in the default VRF too but adds no entry, as it does not run over an
  // aggregate.
  EXPECT_THAT(monitored("arp/monitorednexthop/input/status/bfd"), ElementsAre("10.0.1.2 po1"));
  EXPECT_THAT(monitored("arp/monitorednexthop/vrf/input/status/bfd"), ElementsAre("10.0.2.2 po2"));

  localVrfs()->vrf(red)->stateIs(Ip::VrfState::deleting);
  EXPECT_THAT(monitored("arp/monitorednexthop/vrf/input/status/bfd"), IsEmpty());
}

struct Rfc7130Routes : Vrfs {
  Rfc7130Routes() {
    addAggregate("po1", 1, Bfd::PerlinkMode::rfc7130, {"p1", "p2"}, "red");
    requestBothWays("po1");
  }

  std::set<std::string> const& routes() const { return left.supervisor().kernel->routes; }
};

TEST_F(Rfc7130Routes, StayWhileAnyPeerHoldsThem) {
  bringUp();
  Bfd::Peer const second = left.request("10.0.1.3", "po1");
  Bfd::Peer const v6 = left.request("fd00:1::2", "po1");
  EXPECT_THAT(routes(), ElementsAre("red 10.0.1.1", "red fd00:1::1"));

  left.withdraw(left.peer("10.0.1.2", "po1"));
  left.withdraw(v6);
  clock.advance(10s);
  EXPECT_THAT(routes(), ElementsAre("red 10.0.1.1"));
  left.withdraw(second);
  clock.advance(10s);
  EXPECT_THAT(routes(), IsEmpty());
  EXPECT_THAT(left.supervisor().kernel->commands, IsEmpty());
}

TEST_F(Rfc7130Routes, FollowTheAddressAlsoAcrossARestart) {
  bringUp();
  auto const renumber = [&](char const* from, char const* to) {
    left.removeAddress("po1", from);
    left.addAddress("po1", to);
  };
  renumber("10.0.1.1/24", "10.0.1.7/24");
  EXPECT_THAT(routes(), ElementsAre("red 10.0.1.7"));

  clock.advance(1s);
  left.kill();
  renumber("10.0.1.7/24", "10.0.1.8/24");
  left.start();
  EXPECT_THAT(routes(), ElementsAre("red 10.0.1.8"));
}

TEST_F(Rfc7130Routes, GoWithAnAggregateThatWentDuringARestart) {
  bringUp();
  left.kill();
  left.removeInterface("po1");
  left.start();
  clock.advance(1s);
  EXPECT_THAT(routes(), IsEmpty());
}

TEST_F(Rfc7130Routes, GoAndComeBackWithTheirVrf) {
  bringUp();
  localVrfs()->vrf(red)->stateIs(Ip::VrfState::deleting);
  EXPECT_THAT(routes(), IsEmpty());
  EXPECT_FALSE(left.supervisor().statusPeer()->vrfLocalRoute(red));

  localVrfs()->vrf(red)->stateIs(Ip::VrfState::active);
  EXPECT_THAT(routes(), ElementsAre("red 10.0.1.1"));
  clock.advance(5s);
  EXPECT_TRUE(left.allUp() && right.allUp());
}

TEST_F(Rfc7130Routes, AreInstalledByTheStandbyWhenItTakesOver) {
  bringUp();
  left.addStandby();
  clock.advance(1s);
  // Without this check, routes installed too early by the standby would pass for routes installed
  // at the switchover.
  EXPECT_THAT(left.standby()->kernel->routes, IsEmpty());
  left.switchOver();
  EXPECT_THAT(routes(), ElementsAre("red 10.0.1.1"));
}

} // namespace
} // namespace Testing
