/*
 * Runs ConfigSm behind one AppSm and checks the session records that it writes. A request goes
 * into app, AppSm registers it in configPeer, and ConfigSm weighs it against link, VRF, per-link
 * mode and intervals. A peer that may run gets a PeerStatus, an operInfo entry and a place in the
 * interface map, and loses all three when it may not. A listener turns the coming and going of
 * statuses into event strings, so that their order can be checked. The entities outlive the
 * machines, so stop and start act as a restart of the agent on the state it left.
 */
#include "config/ConfigSm.h"

#include <gmock/gmock.h>

#include "Requests.h"
#include "config/AppSm.h"

namespace Vigil {
namespace {

using namespace Testing;
using Bfd::BfdIntfConfig;
using Bfd::OperSessionType;
using Bfd::Peer;
using Bfd::PerlinkMode;
using Bfd::SessionType;
using Interface::ForwardingModel;
using Interface::IntfOperStatus;
using Pelix::IntfId;
using testing::ElementsAre;
using testing::IsEmpty;

IntfId const eth1("eth1");

// The machine with one client, and a record of what a session demultiplexer would see of it.
struct Switch {
  Switch() { start(); }

  void start() {
    // The peers in configPeer survive a restart but this map does not: AppSm has to fill it again
    // as it starts.
    configPeer->intfToPeerConfigMapDelAll();
    // The client starts first, so requests withdrawn in the meantime are swept from configPeer
    // before ConfigSm compares it with the old statuses.
    client = AppSm::AppSmIs(app, "bgp", L3::VrfName::defaultVrf(), configPeer);
    machine = configSmFactory(
        {configPeer, configIntf, statusIntf, configGlobal, configLag, statusPeer, operInfo,
         hardware, tunnels, testTunnels, intfs, l3,
         Zem::make<AgentBase::StagesHelper>("shutdown", nullptr, stages,
                                            Zem::make<Stage::AgentConfig>(), nullptr)});
  }

  // Lets go of the machines but leaves entities and sessions as they are. Events are emptied, so a
  // later check sees just what happened from here on.
  void stop() {
    machine = nullptr;
    client = nullptr;
    events.clear();
  }

  // Creates the interface's status if there is none, so it also brings back a deleted interface.
  void link(IntfId intf, bool up) {
    intfs->intfStatusIs(intf)->operStatusIs(up ? IntfOperStatus::up : IntfOperStatus::down);
  }

  Peer request(Peer const& peer) {
    app->peerConfigVerIs(peer, {1});
    return peer;
  }

  // The link goes up before the request, so the peer qualifies as it is registered.
  Peer running(Peer const& peer) {
    link(peer.intf, true);
    return request(peer);
  }

  // The mode is granted only with hardware support and a neighbour address, so both are set before
  // it is requested.
  void rfc7130(IntfId intf) {
    hardware->rfc7130SupportedIs(true);
    configIntf->neighborAddrIntfConfigIs(intf);
    configIntf->perLinkIs(intf, PerlinkMode::rfc7130);
  }

  Zem::Ptr<Bfd::PeerStatus> status(Peer const& peer) const { return statusPeer->peerStatus(peer); }
  std::vector<std::string> takeEvents() { return std::exchange(events, {}); }

  void expectNoRecords() const {
    EXPECT_TRUE(statusPeer->peerStatus().empty());
    EXPECT_TRUE(statusPeer->intfToPeerMap().empty());
    EXPECT_TRUE(operInfo->peerOperInfo().empty());
  }

  // Runs for a peer's creation and for its removal; whether statusPeer still has it tells which.
  void record(Peer const& peer) {
    if (auto const created = status(peer)) {
      EXPECT_TRUE(operInfo->peerOperInfo(peer) && statusPeer->intfToPeerMap(peer.intf))
          << "a session reads these as it starts";
      events.push_back(fmt::format("start {}", created->type()));
      // Kept because a removed status can no longer be looked up. Its adminDownSending tells a
      // session that was told to announce AdminDown first ("retire") from one that just went
      // ("drop").
      sessions.put(peer, created);
    } else {
      events.emplace_back((*sessions.take(peer))->adminDownSending() ? "retire" : "drop");
    }
  }

  template <class T> struct Made : Zem::Ptr<T> {
    Made() : Zem::Ptr<T>(Zem::make<T>()) {}
  };
  Made<Bfd::ConfigPeer> configPeer;
  Made<Bfd::ConfigIntf> configIntf;
  Made<Bfd::StatusIntf> statusIntf;
  Made<Bfd::ConfigGlobal> configGlobal;
  Made<Bfd::ConfigBfdLag> configLag;
  Made<Bfd::StatusPeer> statusPeer;
  Made<Bfd::OperInfoPeer> operInfo;
  Made<Bridging::HwCapabilities> hardware;
  Made<Bfd::VxlanTunnelAppConfig> tunnels;
  Made<Bfd::VxlanTunnelAppConfig> testTunnels;
  Made<Interface::AllIntfStatusDir> intfs;
  Made<L3::Intf::ConfigDir> l3;
  Made<Stage::ProgressDir> stages;
  Zem::Ptr<Bfd::AppConfig> app = readyApp(100);

  std::vector<std::string> events;
  Zem::HashMap<Peer, Zem::Ptr<Bfd::PeerStatus>> sessions;
  // Stands after the members that record writes and before the machines. It thus hears the very
  // first start, and on destruction the machines go while it and its targets still exist.
  Zem::Listener listener{statusPeer, Bfd::StatusPeer::peerStatusAttr,
                         [this](Peer const& peer) { record(peer); }};
  Zem::Ptr<AppSm> client;
  Zem::Ptr<ConfigSm> machine;
};

struct Peers : testing::Test, Switch {};

// A normal peer needs the link up. A routed interface must be known to be in the peer's VRF: red
// matches red, null fails. A bridged one without an L3 config serves a default peer, but not a red
// one even if it is itself in red. A tunnel in the default VRF starts with the link down, and
// members disregard the VRF.
TEST(Qualification, DependsOnTheInterfaceAndItsVrf) {
  using enum SessionType;
  struct {
    char const* why;
    Peer peer;
    bool up;
    bool routed;
    // Null leaves the interface without an L3 config.
    char const* intfVrf;
    std::optional<OperSessionType> expected;
  } const cases[] = {
      {"routed, same VRF", peerOn("eth1", normal, "red"), true, true, "red",
       OperSessionType::normal},
      {"bridged, default VRF", peerOn("eth1"), true, false, nullptr, OperSessionType::normal},
      {"link down", peerOn("eth1"), false, true, "default", {}},
      {"another VRF", peerOn("eth1"), true, false, "red", {}},
      {"routed, VRF not known", peerOn("eth1"), true, true, nullptr, {}},
      {"bridged, in a VRF", peerOn("eth1", normal, "red"), true, false, "red", {}},
      {"no interface", peerOn(""), true, false, nullptr, {}},
      {"tunnel", peerOn("", vxlan), true, false, nullptr, OperSessionType::vxlanTunnel},
      {"tunnel, link down", peerOn("eth1", vxlan), false, false, nullptr,
       OperSessionType::vxlanTunnel},
      {"tunnel in a VRF", peerOn("", vxlan, "red"), true, false, nullptr, {}},
      {"member", peerOn("eth1", perLink, "red"), true, false, "blue",
       OperSessionType::perLinkMicro},
      {"RFC 7130 member", peerOn("eth1", perLinkRfc7130, "red"), true, true, nullptr,
       OperSessionType::rfc7130Micro},
      {"member, link down", peerOn("eth1", perLink), false, false, nullptr, {}},
      {"unknown type", peerOn("eth1", SessionType{9}), true, false, nullptr, {}},
      {"no address family", peerOn("eth1", normal, "default", ""), true, false, nullptr, {}},
  };
  for (auto const& row : cases) {
    SCOPED_TRACE(row.why);
    Switch sw;
    // Creates the status that the next statement reads, so it must come first.
    sw.link(eth1, row.up);
    sw.intfs->intfStatus(eth1)->forwardingModelIs(row.routed ? ForwardingModel::routed
                                                             : ForwardingModel::bridged);
    if (row.intfVrf != nullptr) {
      sw.l3->intfConfigIs(eth1, L3::VrfName(row.intfVrf));
    }
    auto const status = sw.status(sw.request(row.peer));
    EXPECT_EQ(status ? std::optional(status->type()) : std::nullopt, row.expected);
    sw.app->peerConfigVerDelAll();
    // Rows that expect no session must leave nothing behind either.
    sw.expectNoRecords();
  }
}

TEST_F(Peers, WithdrawalEndsOneSessionWithAdminDown) {
  auto const leaving = running(peerOn("eth1"));
  auto const staying = running(peerOn("eth1", SessionType::normal, "default", "10.0.0.3"));
  app->peerConfigVerDel(leaving);
  EXPECT_THAT(events, ElementsAre("start normal", "start normal", "retire"));
  // The two peers differ only in address, so eth1's entry loses one and stays.
  EXPECT_THAT(keys(statusPeer->intfToPeerMap(eth1)->peerList()), ElementsAre(staying));
  EXPECT_THAT(keys(operInfo->peerOperInfo()), ElementsAre(staying));
}

TEST_F(Peers, OfEveryTypeGoWithTheirLinkAndComeBackWithIt) {
  // A tunnel may start on a link that is down, yet the loss of the link while it runs drops it
  // like the others.
  for (auto const type : {SessionType::normal, SessionType::perLink, SessionType::vxlan}) {
    SCOPED_TRACE(stringValue(type));
    auto const peer = running(peerOn("eth1", type));
    auto const started = takeEvents().back();
    link(eth1, false);
    expectNoRecords();
    link(eth1, true);
    // A deleted interface counts as a lost link.
    intfs->intfStatusDel(eth1);
    expectNoRecords();
    link(eth1, true);
    EXPECT_THAT(takeEvents(), ElementsAre("drop", started, "drop", started));

    app->peerConfigVerDel(peer);
    link(eth1, false);
    link(eth1, true);
    // Once withdrawn, the peer must not come back with the link: going down and up adds no event.
    EXPECT_THAT(takeEvents(), ElementsAre("retire"));
  }
}

TEST(Vrf, PeersFollowTheirInterfaceInAndOut) {
  for (auto const type : {SessionType::normal, SessionType::vxlan}) {
    SCOPED_TRACE(stringValue(type));
    Switch sw;
    auto const peer = sw.running(peerOn("eth1", type, "red"));
    sw.intfs->intfStatus(eth1)->forwardingModelIs(ForwardingModel::routed);
    // Routed, but with no L3 config yet there is no VRF to match.
    EXPECT_FALSE(sw.status(peer));
    auto const config = sw.l3->intfConfigIs(eth1, L3::VrfName("red"));
    EXPECT_TRUE(sw.status(peer));
    config->vrfIs(L3::VrfName("blue"));
    // Leaving the VRF announces AdminDown, unlike the loss of a link.
    EXPECT_EQ(sw.events.back(), "retire");
    config->vrfIs(L3::VrfName("red"));
    EXPECT_TRUE(sw.status(peer));
    sw.intfs->intfStatus(eth1)->forwardingModelIs(ForwardingModel::bridged);
    sw.expectNoRecords();
  }
}

TEST(PerLink, ModeIsGrantedOnlyWhereItCanRun) {
  using enum PerlinkMode;
  struct {
    PerlinkMode before, requested;
    bool supported, neighbour;
    // A refused rfc7130 leaves perLink in place, as in the fifth row, while an rfc7130 that has
    // lost its support or its neighbour falls to none when requested again.
    PerlinkMode granted;
  } const cases[] = {
      {none, perLink, false, false, perLink},   {none, rfc7130, true, true, rfc7130},
      {none, rfc7130, false, true, none},       {none, rfc7130, true, false, none},
      {perLink, rfc7130, false, true, perLink}, {rfc7130, rfc7130, false, true, none},
      {rfc7130, rfc7130, true, false, none},    {perLink, none, true, true, none},
  };
  for (auto const& row : cases) {
    // The trace shows the index from 0, so the fifth row is 4.
    SCOPED_TRACE(&row - cases);
    Switch sw;
    // Grants everything first, so that any earlier mode can be set; the row's own limits are
    // applied after that.
    sw.rfc7130(eth1);
    sw.configIntf->perLinkIs(eth1, row.before);
    sw.hardware->rfc7130SupportedIs(row.supported);
    if (!row.neighbour) {
      sw.configIntf->neighborAddrIntfConfigDel(eth1);
    }
    sw.configIntf->perLinkIs(eth1, row.requested);
    EXPECT_EQ(sw.statusIntf->perLink(eth1), row.granted);
    // The mode none is kept as a missing entry.
    EXPECT_EQ(sw.statusIntf->perLink().contains(eth1), row.granted != none);
  }
}

TEST_F(Peers, AreAllMadeAgainInANewMode) {
  configIntf->globalCfgIs({50, 60, 4});
  auto const peer = running(peerOn("eth1"));
  running(peerOn("eth1", SessionType::normal, "default", "10.0.0.3"));
  events.clear();
  configIntf->perLinkIs(eth1, PerlinkMode::perLink);
  // Both old sessions go before either new one starts.
  EXPECT_THAT(events, ElementsAre("drop", "drop", "start perLinkLag", "start perLinkLag"));
  // The status is looked up afresh, since the new object must receive intervals and registrations
  // of its own.
  EXPECT_EQ(status(peer)->intervalConfig(), (BfdIntfConfig{50, 60, 4}));
  EXPECT_TRUE(status(peer)->registeredApp().contains("bgp"));
}

TEST_F(Peers, OfAnRfc7130AggregateRunWhileItIsDown) {
  link(eth1, false);
  request(peerOn("eth1"));
  rfc7130(eth1);
  // In this mode the link's coming and going adds no event to the one start.
  link(eth1, true);
  link(eth1, false);
  EXPECT_THAT(events, ElementsAre("start rfc7130Lag"));
  // Without the mode the link counts again, and it is down.
  configIntf->perLinkDel(eth1);
  expectNoRecords();
}

TEST_F(Peers, HaveNoSessionInAnUnknownMode) {
  auto const peer = running(peerOn("eth1"));
  configIntf->perLinkIs(eth1, PerlinkMode{7});
  expectNoRecords();
  configIntf->perLinkDel(eth1);
  // The request stood all along, so the session returns without a new one.
  EXPECT_TRUE(status(peer));
}

TEST_F(Peers, TakeIntervalsFromTheirInterfaceOrItsAggregateOrTheSwitch) {
  BfdIntfConfig const global{100, 110, 3}, own{20, 30, 5}, changed{40, 50, 6};
  IntfId const lag("lag1");
  // Makes eth3 a port of lag1. With no intervals of its own, its member takes those of lag1.
  configLag->bfdLagConfigIs(lag)->bfdReqPortIs(IntfId("eth3"), true);
  configIntf->intfConfigIs(lag, own);
  auto const peer = status(running(peerOn("eth1")));
  auto const other = status(running(peerOn("eth2")));
  auto const member = status(running(peerOn("eth3", SessionType::perLink)));

  configIntf->intfConfigIs(eth1, own);
  // Set after the closer settings, which it must not override: only eth2's peer has nothing else
  // to go by.
  configIntf->globalCfgIs(global);
  EXPECT_EQ(peer->intervalConfig(), own);
  EXPECT_EQ(member->intervalConfig(), own);
  EXPECT_EQ(other->intervalConfig(), global);

  // Changes the existing entry in place, so the machine must follow the entry's contents and not
  // just its arrival.
  configIntf->intfConfig(eth1)->cfgIs(changed);
  EXPECT_EQ(peer->intervalConfig(), changed);
  EXPECT_EQ(peer->requiredMinEchoRxInterval(), changed.minRx);
  configIntf->intfConfigDel(eth1);
  EXPECT_EQ(peer->intervalConfig(), global);
  configGlobal->bfdSlowTimerIs(5000);
  EXPECT_EQ(member->slowTimerConfig(), 5000);
}

TEST_F(Peers, InATunnelTakeTheIntervalsOfItsController) {
  auto const peer = peerOn("", SessionType::vxlan);
  // Makes the session anew each time, because the intervals are checked as they are at its start.
  auto const intervalsAtStart = [&] {
    app->peerConfigVerDel(peer);
    return status(request(peer))->intervalConfig();
  };
  auto const tunnel = [&](BfdIntfConfig const& intervals) {
    return Zem::make<Bfd::VxlanTunnelConfig>(peer, Bfd::VxlanTunnel{}, intervals);
  };
  configIntf->globalCfgIs({10, 10, 9});
  // The interface's global {10, 10, 9} must not show; with no tunnel entry the session gets {300,
  // 300, 3}.
  EXPECT_EQ(intervalsAtStart(), (BfdIntfConfig{300, 300, 3}));
  testTunnels->vxlanTunnelConfigIs(tunnel({70, 70, 4}));
  EXPECT_EQ(intervalsAtStart(), (BfdIntfConfig{70, 70, 4}));
  // The entry in testTunnels still says {70, 70, 4}, so {80, 80, 5} shows that this one goes
  // first.
  tunnels->vxlanTunnelConfigIs(tunnel({80, 80, 5}));
  EXPECT_EQ(intervalsAtStart(), (BfdIntfConfig{80, 80, 5}));
}

TEST_F(Peers, ButForMembersFollowTheEchoOfTheirInterface) {
  auto const peer = status(running(peerOn("eth1")));
  auto const member = status(running(peerOn("eth1", SessionType::perLink)));
  configIntf->echoOnIs(eth1, true);
  EXPECT_TRUE(peer->echoOn());
  EXPECT_FALSE(member->echoOn());
  configIntf->echoOnDel(eth1);
  EXPECT_FALSE(peer->echoOn());
}

TEST_F(Peers, FollowTheSwitchesForAdminDownAndDebugging) {
  auto const peer = status(running(peerOn("eth1")));
  // The status is fetched once, so the switches must change the running session's status in place,
  // in both directions.
  for (bool const on : {true, false}) {
    configGlobal->bfdAdminDownIs(on);
    EXPECT_EQ(peer->adminDownSending(), on);
    configGlobal->debugSeqNumIs(on);
    EXPECT_EQ(peer->debugSeqNum(), on);
  }
}

TEST_F(Peers, StayAdminDownThroughAShutdownAndNoLonger) {
  auto const peer = status(running(peerOn("eth1")));
  stages->startedIs("NetworkAgentShutdown", true);
  machine->handlePeerConfigAdminDown();
  EXPECT_TRUE(peer->adminDownSending());
  // Off would otherwise end AdminDown, as in the test above; during the shutdown it must not. A
  // session that starts now begins with it too.
  configGlobal->bfdAdminDownIs(true);
  configGlobal->bfdAdminDownIs(false);
  EXPECT_TRUE(peer->adminDownSending());
  EXPECT_TRUE(status(running(peerOn("eth2")))->adminDownSending());

  stop();
  // The stages outlive the machines, so the shutdown is taken back before the next start, which
  // then clears AdminDown in the surviving status.
  stages->startedDelAll();
  start();
  EXPECT_FALSE(peer->adminDownSending());
}

TEST_F(Peers, ShowEachRegistrationAsItComesAndGoes) {
  auto const peer = running(peerOn("eth1"));
  std::vector<U32> versions;
  Zem::Listener const registrations(status(peer), Bfd::PeerStatus::registeredAppAttr, [&] {
    // A missing registration reads as version 0. Going from 1 to 2 is a removal and an addition,
    // which gives 1, 0, 2, and the final removal adds another 0.
    versions.push_back(status(peer)->registeredApp("ospf").version);
  });
  auto const config = configPeer->peerConfig(peer);
  config->registeredAppIs("ospf", {1, 200});
  config->registeredAppIs("ospf", {2, 200});
  config->registeredAppDel("ospf");
  EXPECT_THAT(versions, ElementsAre(1, 0, 2, 0));
  EXPECT_EQ(status(peer)->registeredApp("bgp"), (Bfd::AppPeerVersion{1, 100}));
}

using Restart = Peers;

TEST_F(Restart, TouchesNoSessionThatIsStillWanted) {
  running(peerOn("eth1"));
  rfc7130(IntfId("lag1"));
  link(IntfId("lag1"), false); // with no member up yet
  request(peerOn("lag1"));
  // Two of the three links are down, but an RFC 7130 aggregate and a tunnel may run like that, so
  // a restart must not judge them by the link alone.
  link(IntfId("eth2"), false);
  request(peerOn("eth2", SessionType::vxlan));
  // Without three sessions to begin with, an empty list of events would prove nothing.
  ASSERT_EQ(statusPeer->peerStatus().size(), 3);
  stop();
  start();
  EXPECT_THAT(events, IsEmpty());
}

TEST_F(Restart, CatchesUpWithWhatChangedMeanwhile) {
  auto const kept = running(peerOn("eth1"));
  auto const withdrawn = running(peerOn("eth2"));
  auto const cut = running(peerOn("eth3"));
  // Reaches the status while the machine runs and is deleted after the stop, so the start has to
  // remove it from the surviving status.
  configPeer->peerConfig(kept)->registeredAppIs("ospf", {1, 200});
  stop();
  configPeer->peerConfig(kept)->registeredAppDel("ospf");
  configIntf->globalCfgIs({50, 50, 3});
  app->peerConfigVerDel(withdrawn);
  link(cut.intf, false);
  auto const added = running(peerOn("eth4"));
  start();
  // In order: withdrawn, cut, added. The kept peer has no event because its status is updated and
  // not replaced.
  EXPECT_THAT(events, ElementsAre("retire", "drop", "start normal"));
  EXPECT_THAT(keys(statusPeer->peerStatus()), ElementsAre(kept, added));
  EXPECT_THAT(keys(status(kept)->registeredApp()), ElementsAre("bgp"));
  EXPECT_EQ(status(kept)->intervalConfig().minTx, 50);
}

TEST_F(Restart, InAnotherModeDoesNotReviveAWithdrawnPeer) {
  configIntf->perLinkIs(eth1, PerlinkMode::perLink);
  running(peerOn("eth1"));
  stop();
  app->peerConfigVerDelAll();
  configIntf->perLinkDel(eth1);
  start();
  // The old per-link session goes with its mode, and as the request is gone too, no "start normal"
  // may follow.
  EXPECT_THAT(events, ElementsAre("drop"));
  EXPECT_TRUE(statusIntf->perLink().empty());
  expectNoRecords();
}

} // namespace
} // namespace Vigil
