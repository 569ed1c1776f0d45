/*
 * Checks how AppSm turns one application's requests into registrations in the shared ConfigPeer. A
 * test writes peer versions and a pid into an AppConfig, and the outcome is read from ConfigPeer
 * at once: the peers, the version and pid registered under each application's name, and the map
 * from interface to peers. Tests that expect reactions to later changes hold the machine in a
 * local; the sweep test drops it, as it checks only what starting does.
 */
#include "config/AppSm.h"

#include <gmock/gmock.h>

#include "Requests.h"

namespace Vigil {
namespace {

using namespace Testing;
using Bfd::AppPeerVersion;
using testing::ElementsAre;

struct Requests : testing::Test {
  Zem::Ptr<AppSm> serve(Zem::Ptr<Bfd::AppConfig> const& app, Zem::Name const& name = "bgp") {
    return AppSm::AppSmIs(app, name, L3::VrfName::defaultVrf(), config);
  }

  Zem::Ptr<Bfd::ConfigPeer> config = Zem::make<Bfd::ConfigPeer>();
  Zem::Ptr<Bfd::AppConfig> bgp = readyApp(100);
  Bfd::Peer const peer = peerOn("eth1");
};

TEST_F(Requests, WaitForTheApplicationsPid) {
  // A leftover of pid 99 that bgp no longer requests. While the pid is 0 it is not swept, nor is
  // eth2 registered; pid 100 brings both.
  config->peerConfigIs(peer)->registeredAppIs("bgp", {1, 99});
  auto const added = peerOn("eth2");
  bgp->appPidIs(0);
  auto const machine = serve(bgp);
  bgp->peerConfigVerIs(added, {1});
  EXPECT_THAT(keys(config->peerConfig()), ElementsAre(peer));
  bgp->appPidIs(100);
  EXPECT_THAT(keys(config->peerConfig()), ElementsAre(added));
}

TEST_F(Requests, OfTwoApplicationsShareAPeerUntilBothHaveLeft) {
  auto const ospf = readyApp(200);
  // The list keeps both machines alive to the end of the test.
  auto const machines = {serve(bgp), serve(ospf, "ospf")};
  bgp->peerConfigVerIs(peer, {1});
  ospf->peerConfigVerIs(peer, {1});
  EXPECT_THAT(keys(config->peerConfig(peer)->registeredApp()), ElementsAre("bgp", "ospf"));
  bgp->peerConfigVerDel(peer);
  EXPECT_THAT(keys(config->peerConfig(peer)->registeredApp()), ElementsAre("ospf"));
  EXPECT_THAT(keys(config->intfToPeerConfigMap(peer.intf)->peerList()), ElementsAre(peer));
  ospf->peerConfigVerDel(peer);
  EXPECT_TRUE(config->peerConfig().empty());
  EXPECT_TRUE(config->intfToPeerConfigMap().empty());
}

TEST_F(Requests, ForATunnelStayOutOfTheInterfaceMap) {
  auto const machine = serve(bgp);
  auto const tunnel = peerOn("eth1", Bfd::SessionType::vxlan);
  bgp->peerConfigVerIs(peer, {1});
  bgp->peerConfigVerIs(tunnel, {1});
  EXPECT_TRUE(config->peerConfig(tunnel));
  EXPECT_THAT(keys(config->intfToPeerConfigMap(peer.intf)->peerList()), ElementsAre(peer));
  bgp->peerConfigVerDel(tunnel);
  EXPECT_TRUE(config->intfToPeerConfigMap(peer.intf));
}

TEST_F(Requests, WithANewVersionOrPidKeepTheirPeer) {
  auto const machine = serve(bgp);
  bgp->peerConfigVerIs(peer, {1});
  auto const original = config->peerConfig(peer);
  std::vector<AppPeerVersion> seen;
  Zem::Listener const listener(original, Bfd::PeerConfig::registeredAppAttr,
                               [&] { seen.push_back(original->registeredApp("bgp")); });
  bgp->peerConfigVerIs(peer, {2});
  bgp->appPidIs(101);
  // A registration is removed before its successor is written, so version 2 shows as {} and then
  // {2, 100}, and the new pid as {} and then {2, 101}.
  EXPECT_EQ(seen, (std::vector<AppPeerVersion>{{}, {2, 100}, {}, {2, 101}}));
  // The peer outlives the moment in which it has no registration.
  EXPECT_EQ(config->peerConfig(peer), original);
}

TEST_F(Requests, SweepOnlyTheirOwnStaleRegistrations) {
  struct {
    char const* why;
    char const* vrf;
    char const* registeredBy;
    std::optional<U32> requested;
    bool survives;
  } const cases[] = {
      {"only the pid differs", "default", "bgp", 1, true},
      {"another version", "default", "bgp", 2, false},
      {"no longer requested", "default", "bgp", {}, false},
      {"another VRF", "red", "bgp", {}, true},
      {"another application", "default", "ospf", {}, true},
  };
  for (auto const& row : cases) {
    SCOPED_TRACE(row.why);
    config = Zem::make<Bfd::ConfigPeer>();
    bgp = readyApp(100);
    auto const found = config->peerConfigIs(peerOn("eth1", Bfd::SessionType::normal, row.vrf));
    // Version 1 equals the first row's request, so the object stays and pid 99 becomes 100; the
    // second row asks for 2, so the object is replaced.
    found->registeredAppIs(row.registeredBy, {1, 99});
    if (row.requested) {
      bgp->peerConfigVerIs(peer, {*row.requested});
    }
    serve(bgp);
    EXPECT_EQ(config->peerConfig(found->peer()) == found, row.survives);
    if (row.requested) {
      EXPECT_EQ(config->peerConfig(peer)->registeredApp("bgp"),
                (AppPeerVersion{*row.requested, 100}));
      EXPECT_TRUE(config->intfToPeerConfigMap(peer.intf));
    }
  }
}

} // namespace
} // namespace Vigil
