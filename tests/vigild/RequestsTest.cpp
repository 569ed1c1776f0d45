/*
 * Changes the status and configuration entities that Requests and MemberClient read, then checks
 * the application entities they write under bfd/config/app. Both work on one in-memory entity
 * manager, so those entities are all that a test compares. Deferred work runs when a test calls
 * clock.settle() or members.flush().
 */
#include "vigild/Requests.h"

#include <gmock/gmock.h>

#include "support/ManualClock.h"
#include "vigild/MemberClient.h"

namespace Vigild {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

Bfd::Peer peerOn(char const* intf, Bfd::SessionType type = Bfd::SessionType::normal) {
  return {Pelix::IpAddr(10, 0, 0, 2), L3::VrfName("red"), Pelix::IntfId(intf), type};
}

Bfd::Peer member(char const* port) {
  return peerOn(port, Bfd::SessionType::perLink);
}

class Clients : public testing::Test {
protected:
  Zem::Ptr<Bfd::AppConfig> entityOf(std::string const& app) {
    return em->getEntity<Bfd::AppConfig>("bfd/config/app/" + app + "/red/" + app);
  }

  std::vector<Bfd::Peer> requestsOf(std::string const& app) {
    std::vector<Bfd::Peer> peers;
    for (auto const& entry : entityOf(app)->peerConfigVer()) {
      peers.push_back(entry.first);
    }
    return peers;
  }

  Zem::Ptr<Bfd::PeerStatus> lag(char const* intf) {
    return statusPeer->peerStatusIs(peerOn(intf), Bfd::OperSessionType::perLinkLag);
  }

  Testing::ManualClock clock;
  Zem::Ptr<Orbis::EntityManager> em = Zem::make<Orbis::EntityManager>();
  Zem::Ptr<Bfd::StatusPeer> statusPeer = em->entityIs<Bfd::StatusPeer>("bfd/status/peer");
  Requests requests{*em};
};

TEST_F(Clients, AnApplicationThatLeftTheFileDuringARestartIsThereToBeSwept) {
  // The registration is the one trace of "gone". No session is requested for it here, so
  // coverRegistrations() has to make the application entity itself, with a process id and no
  // peers.
  em->entityIs<Bfd::ConfigPeer>("bfd/config/peer")
      ->peerConfigIs(peerOn("eth1"))
      ->registeredAppIs("gone", 1U, 1U);
  requests.coverRegistrations();
  ASSERT_TRUE(entityOf("gone"));
  EXPECT_NE(entityOf("gone")->appPid(), 0U);
  EXPECT_THAT(requestsOf("gone"), IsEmpty());
}

TEST_F(Clients, StoredMembersAreRequestedAtOnceAndNewOnesOnALaterTurn) {
  lag("po1")->microBfdPeerIs(member("eth1"), true);
  MemberClient const members(*em, requests);
  // MemberClient took eth1 while it was constructed. eth2 comes afterwards and waits for a later
  // turn, so the first check must not find it yet.
  lag("po1")->microBfdPeerIs(member("eth2"), true);
  EXPECT_THAT(requestsOf("lag"), ElementsAre(member("eth1")));
  clock.settle();
  EXPECT_THAT(requestsOf("lag"), ElementsAre(member("eth1"), member("eth2")));

  requests.withdrawEnded({});
  requests.publish({});
  EXPECT_EQ(requestsOf("lag").size(), 2U) << "they are not the file's to withdraw";
}

TEST_F(Clients, AMemberIsRequestedUntilTheLastAggregateThatListsItIsGone) {
  lag("po1")->microBfdPeerIs(member("eth1"), true);
  MemberClient members(*em, requests);
  lag("po2")->microBfdPeerIs(member("eth1"), true);
  lag("po1")->microBfdPeerDel(member("eth1"));
  members.flush();
  EXPECT_THAT(requestsOf("lag"), ElementsAre(member("eth1")));

  // Once po1 has dropped eth1, po2 is the last to list it. Removing the whole status of po2 has to
  // count like removing the member from it.
  statusPeer->peerStatusDel(peerOn("po2"));
  members.flush();
  EXPECT_THAT(requestsOf("lag"), IsEmpty());
}

} // namespace
} // namespace Vigild
