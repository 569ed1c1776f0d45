#include "session/LagSessionSm.h"
#include "session/SessionRig.h"

namespace Testing {
namespace {

using enum OperState;
using Bfd::ClientStatus;
using Pelix::IntfId;

// A LAG session over two member statuses, which the test writes in place of their sessions.
struct Lag {
  explicit Lag(Bfd::OperSessionType type = Bfd::OperSessionType::perLinkLag)
      : status(demux.statusPeer()->peerStatusIs(peer, type)) {
    for (IntfId const port : {IntfId("Ethernet1"), IntfId("Ethernet2")}) {
      localPorts->intfStatusIs(port, true);
      config->bfdReqPortIs(port, true);
      config->memberPortIs(port, true);
    }
    session = Vigil::lagSessionSmFactory(
        {localDisc, peer, &demux, status, false}, demux.wheel,
        {config, localPorts, Vigil::PeerSlots::PeerSlotsIs(demux.statusPeer()), ip6Enable});
    for (auto const& [member, requested] : status->microBfdPeer()) {
      members.push_back(
          demux.statusPeer()->peerStatusIs(member, Bfd::OperSessionType::perLinkMicro));
    }
  }

  void memberIs(size_t index, ClientStatus states) const {
    members[index]->peerStateIs(states.peerState);
    members[index]->statusIs(states.state);
    members[index]->clientStatusIs(
        {states.peerState == adminDown ? adminDown : states.state, states.peerState});
  }

  std::vector<std::string> requestedPorts() const {
    std::vector<std::string> ports;
    for (auto const& [member, requested] : status->microBfdPeer()) {
      ports.push_back(member.intf.stringValue());
    }
    return ports;
  }

  FakeDemux demux;
  Bfd::Peer const peer = peerAt("2001:db8::2", SessionType::normal, "Port-Channel1");
  Zem::Ptr<Bfd::PeerStatus> const status;
  Zem::Ptr<Bfd::BfdLagConfig> const config =
      Zem::make<Bfd::ConfigBfdLag>()->bfdLagConfigIs(peer.intf);
  Zem::Ptr<Interface::AllEthPhyIntfStatusDir> const localPorts =
      Zem::make<Interface::AllEthPhyIntfStatusDir>();
  Zem::Ptr<Ip6::Ip6Enable> const ip6Enable = Zem::make<Ip6::Ip6Enable>();
  std::vector<Zem::Ptr<Bfd::PeerStatus>> members;
  Zem::Ptr<Vigil::LagSessionSm> session;
};

using LagSession = SessionTableTest;

TEST_F(LagSession, FoldsTheStatesOfItsMembers) {
  struct {
    char const* name;
    ClientStatus other, before, after; // One member stays as it is, and the other changes.
    OperState status;
    ClientStatus client;
    size_t notices;
  } const rows[] = {
      {"one is enough", {down, down}, {down, down}, {up, up}, up, {up, up}, 0},
      {"one of two fails", {up, up}, {up, up}, {down, up}, up, {up, up}, 0},
      {"the last fails", {down, down}, {up, up}, {down, up}, down, {down, up}, 1},
      {"the last fails, one starts", {init, down}, {up, up}, {down, down}, init, {init, down}, 1},
      {"one starts", {down, down}, {down, down}, {init, init}, init, {init, init}, 0},
      {"a start fails", {down, down}, {init, down}, {down, down}, down, {down, down}, 0},
      {"shut there",
       {down, adminDown},
       {up, up},
       {down, adminDown},
       down,
       {adminDown, adminDown},
       0},
      {"shut here", {adminDown, up}, {up, up}, {adminDown, up}, down, {adminDown, adminDown}, 0},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.name);
    Lag lag;
    lag.memberIs(0, row.other);
    lag.memberIs(1, row.before);
    lag.memberIs(1, row.after);
    EXPECT_EQ(lag.status->status(), row.status);
    EXPECT_EQ(lag.status->clientStatus(), row.client);
    EXPECT_THAT(lag.demux.notices, SizeIs(row.notices));
  }
}

// The LAG falls for the reason its members give, so that a client can tell a neighbour that went
// down from a path that failed.
TEST_F(LagSession, FallsWithTheDiagnosticOfItsMembers) {
  using enum Bfd::BfdDiagnostics;
  struct {
    char const* name;
    Bfd::BfdDiagnostics first, last;
    Bfd::BfdDiagnostics lag;
  } const rows[] = {
      {"both timed out", controlDetectionTimeExpired, controlDetectionTimeExpired,
       controlDetectionTimeExpired},
      {"both heard Down", neighborSignaledSessionDown, neighborSignaledSessionDown,
       neighborSignaledSessionDown},
      {"one says nothing", noDiagnostic, neighborSignaledSessionDown, neighborSignaledSessionDown},
      {"for two reasons", controlDetectionTimeExpired, neighborSignaledSessionDown, noDiagnostic},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.name);
    Lag lag;
    lag.memberIs(0, {up, up});
    lag.memberIs(1, {up, up});
    lag.members[0]->localDiagIs(row.first);
    lag.memberIs(0, {down, down});
    lag.members[1]->localDiagIs(row.last);
    lag.memberIs(1, {down, down});
    EXPECT_EQ(lag.status->status(), down);
    EXPECT_EQ(lag.status->localDiag(), row.lag);
  }
}

TEST_F(LagSession, NamesItselfWhenItsLastGoodPortLeaves) {
  Lag lag;
  lag.memberIs(0, {up, up});
  lag.config->memberPortDel(IntfId("Ethernet1"));

  EXPECT_EQ(lag.status->status(), down);
  ASSERT_THAT(lag.demux.notices, SizeIs(1));
  auto const& notice = lag.demux.notices[0].body<Vigil::BfdMsgSessionFailure>();
  EXPECT_EQ(lag.demux.notices[0].vrf, lag.peer.vrf);
  EXPECT_EQ(notice.header(), localDisc);
  EXPECT_EQ(notice.intfId(), lag.peer.intf.intfId());
  EXPECT_EQ(notice.ip6Addr(), lag.peer.ip.v6Addr());
}

TEST_F(LagSession, StaysShutDownWhateverItsMembersDo) {
  Lag lag;
  lag.status->adminDownSendingIs(true);
  lag.memberIs(0, {up, up});
  EXPECT_EQ(lag.status->status(), adminDown);
  EXPECT_EQ(lag.status->clientStatus(), (ClientStatus{adminDown, adminDown}));
}

TEST_F(LagSession, AsksOnlyForLocalPortsThatAreRequested) {
  Lag lag;
  lag.config->bfdReqPortIs(IntfId("PeerEthernet1"), true);
  lag.config->bfdReqPortIs(IntfId("Ethernet1"), false);
  EXPECT_THAT(lag.requestedPorts(), ElementsAre("Ethernet2"));

  // What a withdrawn member does no longer counts.
  lag.memberIs(0, {up, up});
  EXPECT_EQ(lag.status->status(), down);
}

TEST_F(LagSession, FollowsAMemberWhoseStatusIsMadeAgain) {
  Lag lag;
  lag.status->echoOnIs(true);
  Bfd::Peer const member = lag.members[0]->peer();
  lag.demux.statusPeer()->peerStatusDel(member);
  lag.status->intervalConfigIs({50, 60, 4});
  lag.members[0] = lag.demux.statusPeer()->peerStatusIs(member, Bfd::OperSessionType::perLinkMicro);
  lag.memberIs(0, {up, up});

  EXPECT_EQ(lag.status->status(), up);
  EXPECT_EQ(lag.members[0]->intervalConfig(), (Bfd::BfdIntfConfig{50, 60, 4}));
  EXPECT_TRUE(lag.members[0]->echoOn());
}

TEST_F(LagSession, KeepsIpv6EnabledForAnotherPeerOfTheInterface) {
  for (char const* other : {"2001:db8::3", "10.0.0.3"}) {
    Lag lag(Bfd::OperSessionType::rfc7130Lag);
    EXPECT_TRUE(lag.ip6Enable->enable(lag.peer.intf));
    auto const peers = lag.demux.statusPeer()->intfToPeerMapIs(lag.peer.intf);
    peers->peerListIs(lag.peer, true);
    peers->peerListIs(peerAt(other, SessionType::normal, "Port-Channel1"), true);
    lag.session = nullptr;
    EXPECT_EQ(lag.ip6Enable->enable(lag.peer.intf), address(other).isV6());
  }
}

} // namespace
} // namespace Testing
