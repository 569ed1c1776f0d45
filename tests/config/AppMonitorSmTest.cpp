#include "config/AppMonitorSm.h"

#include <gmock/gmock.h>

#include "Requests.h"
#include "support/LogCapture.h"

namespace Vigil {
namespace {

using namespace Testing;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using Zem::Dir;

struct RequestTree : testing::Test {
  void start() { monitor = appMonitorSmFactory(root, config); }

  Zem::Ptr<Dir> dir(Zem::Name const& app = "bgp", Zem::Name const& vrf = "default") {
    return root->entityIs<Dir>(app)->entityIs<Dir>(vrf);
  }

  static Zem::Ptr<Bfd::AppConfig> publish(Zem::Ptr<Dir> const& where, Bfd::Peer const& wanted,
                                          Zem::Name const& name = "config") {
    auto app = readyApp(100, name);
    app->peerConfigVerIs(wanted, {1});
    where->entityPtrIs(app);
    return app;
  }

  std::vector<Bfd::Peer> configured() const { return keys(config->peerConfig()); }

  Zem::Ptr<Dir> root = Zem::make<Dir>("app");
  Zem::Ptr<Bfd::ConfigPeer> config = Zem::make<Bfd::ConfigPeer>();
  Zem::Ptr<AppMonitorSm> monitor;
  Bfd::Peer const peer = peerOn("eth1");
  Bfd::Peer const other = peerOn("eth2");
};

TEST_F(RequestTree, IsReadAtTheStartAndFollowedAfterwards) {
  publish(dir("bgp"), peer);
  start();
  publish(dir("ospf"), peer);
  EXPECT_THAT(keys(config->peerConfig(peer)->registeredApp()), ElementsAre("bgp", "ospf"));
  dir("bgp")->entityPtrDel("config");
  EXPECT_THAT(keys(config->peerConfig(peer)->registeredApp()), ElementsAre("ospf"));
  dir("ospf")->entityPtrDel("config");
  EXPECT_THAT(configured(), IsEmpty());
}

TEST_F(RequestTree, ARequestWithdrawnWhileItsEntityGoesLeavesNothingBehind) {
  start();
  auto const app = publish(dir(), peer);
  app->peerConfigVerIs(other, {1});
  Zem::Listener const client(config, Bfd::ConfigPeer::peerConfigAttr,
                             [&] { app->peerConfigVerDel(other); });
  dir()->entityPtrDel("config");
  EXPECT_THAT(configured(), IsEmpty());
}

TEST_F(RequestTree, KeepsTheRequestsOfARemovedDirectoryUntilItIsBack) {
  start();
  for (bool const wholeApp : {false, true}) {
    auto const app = publish(dir(), peer);
    if (wholeApp) {
      root->entityPtrDel("bgp");
    } else {
      root->entityIs<Dir>("bgp")->entityPtrDel("default");
    }
    app->peerConfigVerDel(peer);
    EXPECT_THAT(configured(), ElementsAre(peer));
    publish(dir(), other);
    EXPECT_THAT(configured(), ElementsAre(other));
  }
}

TEST_F(RequestTree, SkipsAVrfWhoseNameIsTooLong) {
  publish(dir("bgp", Zem::Name(101, 'v')), other);
  publish(dir("bgp", Zem::Name(100, 'v')), peer);
  start();
  EXPECT_THAT(configured(), ElementsAre(peer));
}

TEST_F(RequestTree, IgnoresEntriesOfTheWrongKindAsTheyComeAndGo) {
  publish(root, other);
  publish(root->entityIs<Dir>("bgp"), other);
  dir()->entityIs<Dir>("stray");
  publish(dir(), peer);
  start();
  EXPECT_THAT(configured(), ElementsAre(peer));
  root->entityPtrDel("config");
  root->entityIs<Dir>("bgp")->entityPtrDel("config");
  dir()->entityPtrDel("stray");
  EXPECT_THAT(configured(), ElementsAre(peer));
}

TEST_F(RequestTree, ServesOneRequestEntityInADirectory) {
  start();
  publish(dir(), peer);
  publish(dir(), other, "second");
  EXPECT_THAT(configured(), ElementsAre(peer));
  publish(dir(), other);
  EXPECT_THAT(configured(), ElementsAre(other));
}

TEST_F(RequestTree, NamesADirectoryPutInPlaceOfAnotherAndFollowsTheFirst) {
  start();
  auto const app = publish(dir(), peer);
  struct Case {
    std::function<void()> replace;
    std::string_view path;
  };
  for (auto const& [replace, path] : {
           Case{[&] { root->entityIs<Dir>("bgp")->entityPtrIs(Zem::make<Dir>("default")); },
                "directory bgp/default was replaced"},
           Case{[&] { root->entityPtrIs(Zem::make<Dir>("bgp")); }, "directory bgp was replaced"},
       }) {
    LogCapture const log;
    replace();
    EXPECT_THAT(log.lines("BFD_APP_DIR_REPLACED"), ElementsAre(testing::HasSubstr(path)));
    EXPECT_THAT(log.lines("ZEM_HANDLER_EXCEPTION"), IsEmpty());
  }
  app->peerConfigVerDel(peer);
  EXPECT_THAT(configured(), IsEmpty());
}

TEST_F(RequestTree, IsSilencedFromItsRoot) {
  start();
  auto const app = publish(dir(), peer);
  monitor->hasNotificationActiveIs(false);
  app->peerConfigVerDel(peer);
  EXPECT_THAT(configured(), ElementsAre(peer));
  monitor->hasNotificationActiveIs(true);
  app->peerConfigVerIs(other, {1});
  EXPECT_THAT(configured(), ElementsAre(peer, other));
}

} // namespace
} // namespace Vigil
