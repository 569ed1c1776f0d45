#include "engine/VigilTypes.h"

#include <gtest/gtest.h>

namespace Vigil {
namespace {

using Element = DiscOutOfUseQElement;

TEST(Quarantine, ReleasesInOrderOfArrivalAroundThoseTakenBack) {
  auto const store = globalDiscriminatorStoreFactory();
  for (Element const& element : {Element{7, 30}, {8, 20}, {9, 10}, {10, 40}}) {
    store->discOutOfUseQEnq(element);
  }
  EXPECT_TRUE(store->discOutOfUseQRemove(8));
  EXPECT_FALSE(store->discOutOfUseQRemove(8));
  store->discOutOfUseQEnq({8, 50}); // freed again, it waits from the back

  EXPECT_EQ(store->discOutOfUseQHead(), (Element{7, 30}));
  for (Element const& element : {Element{7, 30}, {9, 10}, {10, 40}, {8, 50}, {}}) {
    EXPECT_EQ(store->discOutOfUseQDeq(), element);
    EXPECT_FALSE(store->discOutOfUseQRemove(element.disc));
  }
  EXPECT_EQ(store->discOutOfUseQHead(), Element());
}

TEST(VrfPeerStatus, SharesTheLatestStatusOfEachPeerAndRefusesNull) {
  Bfd::Peer const peer{Pelix::IpAddr(10, 0, 0, 2), L3::VrfName("red")};
  auto const dir = vrfPeerStatusDirFactory("Bfd");
  auto const latest = Zem::make<Bfd::PeerStatus>(peer, Bfd::OperSessionType::perLinkLag);
  dir->vrfPeerStatusIs(peer.vrf)->peerStatusIs(
      Zem::make<Bfd::PeerStatus>(peer, Bfd::OperSessionType::normal));
  dir->vrfPeerStatusIs(peer.vrf)->peerStatusIs(latest);
  EXPECT_THROW(dir->vrfPeerStatus(peer.vrf)->peerStatusIs(nullptr), Zem::RangeError);
  EXPECT_TRUE(dir->vrfPeerStatus(peer.vrf)->peerStatus(peer) == latest);
}

} // namespace
} // namespace Vigil
