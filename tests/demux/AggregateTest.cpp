#include <ranges>

#include "support/Parsed.h"
#include "support/Rig.h"

namespace Testing {
namespace {

using Bfd::PerlinkMode;
using Pelix::AddressFamily;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

struct Kind {
  PerlinkMode mode = PerlinkMode::perLink;
  AddressFamily af = AddressFamily::ipv4;
  char const* vrf = "default";
};

void PrintTo(Kind const& kind, std::ostream* out) {
  *out << fmt::format("{}_{}_{}", kind.mode, kind.af, kind.vrf);
}

// The session of the aggregate's member on that port.
Switch::Session memberOf(Switch const& side, std::string const& port) {
  return side.session(side.member(side.session()->peer(), port));
}

// po1 over eth11 and eth12. An even UDP source port is hashed to eth11.
class Aggregate : public TwoSwitches {
protected:
  void build(Kind const& kind = {}) {
    wires = addAggregate("po1", 1, kind.mode, {"eth11", "eth12"}, kind.vrf);
    requestBothWays("po1", kind.af);
  }

  Switch::Session member(std::string const& port) const { return memberOf(left, port); }

  size_t notices() const { return left.engine().notices.size(); }

  std::vector<Wire*> wires;
};

class EveryAggregate : public Aggregate, public testing::WithParamInterface<Kind> {
protected:
  EveryAggregate() { build(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(, EveryAggregate,
                         testing::Values(Kind{PerlinkMode::perLink, AddressFamily::ipv4},
                                         Kind{PerlinkMode::perLink, AddressFamily::ipv6, "red"},
                                         Kind{PerlinkMode::rfc7130, AddressFamily::ipv4, "red"},
                                         Kind{PerlinkMode::rfc7130, AddressFamily::ipv6}),
                         testing::PrintToStringParamName());

TEST_P(EveryAggregate, IsUpWhileOneMemberIs) {
  bringUp();
  bool const rfc7130 = GetParam().mode == PerlinkMode::rfc7130;
  EXPECT_EQ(left.sent.back().dstPort, rfc7130 ? 6784 : 3784);
  EXPECT_EQ(left.sent.back().dstMac, rfc7130 ? Vigil::ethAddrRfc7130 : right.device("po1").mac);
  EXPECT_THAT(left.supervisor().kernel->routes, SizeIs(rfc7130 ? 1 : 0));

  wires[0]->cut();
  clock.advance(1s);
  EXPECT_THAT(member("eth11"), IsDown());
  EXPECT_THAT(member("eth12"), IsUp());
  EXPECT_THAT(left.session(), IsUp());

  wires[1]->cut();
  clock.advance(10s);
  EXPECT_THAT(left.session(), IsDown());
  ASSERT_EQ(notices(), 1);
  EXPECT_EQ(left.engine().notices[0].netns, GetParam().vrf);

  wires[0]->mend();
  clock.advance(3s);
  EXPECT_THAT(left.session(), IsUp());
}

TEST_P(EveryAggregate, LeavesNothingBehindWhenWithdrawn) {
  left.echoIs("po1", true);
  bringUp();
  left.withdraw(left.session()->peer());
  clock.advance(30s);
  EXPECT_THAT(left.sessions(), IsEmpty());
  EXPECT_EQ(left.engine().counters().txPackets + left.engine().counters().rxSessions, 0);
  EXPECT_THAT(left.supervisor().kernel->routes, IsEmpty());
  // The neighbour heard AdminDown, which is no failure.
  EXPECT_THAT(right.engine().notices, IsEmpty());
}

// The neighbour withdraws it while our agent is dead, and the members of the next process learn of
// that only from the engine. That is no failure of the path for the aggregate either.
TEST_P(EveryAggregate, WithdrawnByTheNeighbourWhileTheAgentIsDeadIsDownAsSignalled) {
  bringUp();
  Bfd::Peer const peer = right.session()->peer();
  left.kill();
  right.withdraw(peer);
  clock.advance(5s);
  left.start();
  clock.advance(1s);
  EXPECT_THAT(member("eth11"), IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
  EXPECT_THAT(left.session(), IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
  EXPECT_EQ(notices(), 0);
}

// The far end drops frames to its old address, and only waiters would hear of the new one.
TEST_P(EveryAggregate, MembersAndEchoesFollowTheNeighboursNewMac) {
  left.echoIs("po1", true);
  bringUp();
  ASSERT_TRUE(left.session()->echoActive());
  Pelix::EthAddr const moved{2, 0, 0, 0x99, 0, 1};
  left.sent.clear();
  replaceMac(right, left, "po1", moved);
  clock.advance(10s);
  EXPECT_EQ(left.flaps() + right.flaps(), 0);
  EXPECT_TRUE(left.session()->echoActive());
  std::vector<Frame> toNeighbour; // all but an RFC 7130 member's control packets
  std::ranges::copy_if(left.sent, std::back_inserter(toNeighbour),
                       [](Frame const& frame) { return frame.dstMac != Vigil::ethAddrRfc7130; });
  EXPECT_GT(std::ranges::count_if(toNeighbour, &Frame::isEcho), 50);
  EXPECT_EQ(std::ranges::count(toNeighbour, moved, &Frame::dstMac), toNeighbour.size());
}

TEST_P(EveryAggregate, MembersAndEchoesFollowTheirPortsNewMac) {
  left.echoIs("po1", true);
  bringUp();
  ASSERT_TRUE(left.session()->echoActive());
  std::map<std::string, Pelix::EthAddr> const moved{{"eth11", {2, 0, 0, 0x99, 0, 11}},
                                                    {"eth12", {2, 0, 0, 0x99, 0, 12}}};
  left.sent.clear();
  for (auto const& [port, mac] : moved) {
    left.device(port).mac = mac;
  }
  left.apply();
  clock.advance(10s);
  EXPECT_EQ(left.flaps() + right.flaps(), 0);
  EXPECT_TRUE(left.session()->echoActive());
  EXPECT_GT(std::ranges::count_if(left.sent, &Frame::isEcho), 50);
  for (Frame const& frame : left.sent) {
    ASSERT_EQ(frame.srcMac, moved.at(frame.device)) << frame.device;
  }
}

TEST_P(EveryAggregate, SurvivesARestartWithItsEcho) {
  left.echoIs("po1", true);
  right.echoIs("po1", true);
  wires[0]->toLeft.delay = 5ms;
  bringUp();
  ASSERT_TRUE(left.session()->echoActive());
  auto const routes = left.supervisor().kernel->routes;
  left.kill();
  clock.advance(10s);
  left.start();
  // A start hunts afresh, so die again at every stage of that.
  for (auto const lifetime : {0ms, 1ms, 10ms, 30ms, 200ms, 400ms, 1000ms}) {
    clock.advance(lifetime);
    left.supervisor().kill(Supervisor::Unsaved::lost);
    clock.advance(10s);
    left.start();
  }
  clock.advance(10s);
  EXPECT_EQ(left.flaps() + right.flaps(), 0);
  EXPECT_TRUE(left.session()->echoActive());
  EXPECT_EQ(left.supervisor().kernel->routes, routes);
}

TEST_P(EveryAggregate, MembersFollowItsAddress) {
  bringUp();
  bool const v4 = GetParam().af == AddressFamily::ipv4;
  std::string const next = v4 ? "10.0.1.9" : "fd00:1::9";
  left.addAddress("po1", next + (v4 ? "/24" : "/64"));
  left.removeAddress("po1", v4 ? "10.0.1.1/24" : "fd00:1::1/64");
  left.sent.clear();
  clock.advance(3s);
  EXPECT_THAT(left.sent,
              testing::Each(testing::Field(&Frame::src, parsed<Pelix::IpGenAddr>(next))));
  EXPECT_EQ(left.session()->localIp().stringValue(), next);
  if (GetParam().mode == PerlinkMode::rfc7130) {
    EXPECT_THAT(left.supervisor().kernel->routes, ElementsAre(GetParam().vrf + (" " + next)));
  }
}

// Their neighbour is silent, so nothing but the aggregate's return wakes members that resumed
// without it.
TEST_P(EveryAggregate, MembersThatResumedWithoutItSendAgainOnceItIsMadeAgain) {
  left.start();
  clock.advance(5s);
  ASSERT_EQ(left.engine().counters().txPackets, 2);
  Device const was = left.device("po1");
  left.kill();
  left.removeInterface("po1");
  left.start();
  clock.advance(1s);
  left.recreate(was);
  left.sent.clear();
  clock.advance(5s);
  EXPECT_EQ(left.engine().counters().txPackets, 2);
  for (char const* const port : {"eth11", "eth12"}) {
    EXPECT_GT(std::ranges::count(left.sent, port, &Frame::device), 0) << port;
  }
}

// Members send on their ports' channel and are timed out on the aggregate's, whose replay may come
// second. One that came Up as the agent was killed may be stored as Down while the engine goes on
// sending Up. Taken back to Init, it would slow to a pace of a second, which the neighbour, whose
// agent does not read, cannot follow: its engine still times us out by the pace it knows.
TEST_F(Aggregate, MembersInAnotherVrfThatCameUpTooLateToBeStoredGoOnAtThePaceThatTheyHad) {
  left.intervalsAre({50, 50, 3});
  right.intervalsAre({50, 50, 3});
  wires = addAggregate("po1", 1, PerlinkMode::rfc7130, {"eth11", "eth12"}, "red");
  requestBothWays();
  left.request("10.0.1.2", "po1");
  start();
  clock.advance(2s);
  Bfd::Peer const lag = right.request("10.0.1.1", "po1");
  Bfd::Peer const first = right.member(lag, "eth11");
  ASSERT_TRUE(runUntil([&] { return right.session(first)->status() == Bfd::OperState::up; }, 1s));
  right.supervisor().kill(Supervisor::Unsaved::lost);
  ASSERT_TRUE(runUntil([&] { return left.allUp(); }));
  left.engine().holdReports = true;
  // Nor does it hear the neighbour at once, which would bring it Up again.
  for (Wire* const wire : wires) {
    wire->toRight.cut = true;
  }
  right.transitions.clear();
  right.start();
  clock.advance(100ms);
  for (Wire* const wire : wires) {
    wire->mend();
  }
  clock.advance(3s);
  EXPECT_EQ(left.flaps(), 0);
  EXPECT_EQ(std::ranges::count(right.transitions, Switch::State(Bfd::OperState::init),
                               &Switch::Transition::to),
            0);
  left.engine().holdReports = false;
  clock.advance(3s);
  EXPECT_TRUE(left.allUp() && right.allUp());
  EXPECT_EQ(left.flaps(), 0);
}

// The neighbour's agent is dead, and its engine has timed us out: it says Down as a session that is
// not Up, once a second at most. Our member hears it in Init, and has lost the neighbour's address,
// so it frames no answer, and our engine holds back the repeats of a packet that the agent has yet
// to answer, for up to a second. The neighbour's pace must not time it out meanwhile.
TEST_F(Aggregate, MemberInInitThatCannotAnswerOutlastsTheRepeatsOfANeighbourWhoseEngineSaysDown) {
  left.intervalsAre({50, 50, 3});
  right.intervalsAre({50, 50, 3});
  build();
  bringUp();
  right.kill();
  for (Wire* const wire : wires) {
    wire->toRight.cut = true;
  }
  ASSERT_TRUE(runUntil([&] { return member("eth11")->status() == Bfd::OperState::init; }, 2s));
  left.removeNeighbour("po1", "10.0.1.2");
  left.transitions.clear();
  clock.advance(10s);
  EXPECT_EQ(std::ranges::count(left.transitions, Switch::State(Bfd::OperState::down),
                               &Switch::Transition::to),
            0);
  EXPECT_EQ(member("eth11")->status(), Bfd::OperState::init);
}

// Its members announce AdminDown, but their frames can no longer be made: the ones that the engine
// holds must not go on saying Up.
TEST_F(Aggregate, MembersOfADeletedAggregateStopSayingUp) {
  build();
  bringUp();
  right.removeInterface("po1");
  right.sent.clear();
  clock.advance(2s);
  auto const up = [](Frame const& frame) { return frame.bfd.stateEnum() == Bfd::OperState::up; };
  EXPECT_EQ(std::ranges::count_if(right.sent, up), 0);
  EXPECT_THAT(left.session(), IsDown());
}

// As if it had gone while the agent ran. What was Up before is no more: the status is made afresh
// for the request that still stands.
TEST_F(Aggregate, AnRfc7130AggregateThatVanishedWhileTheAgentWasDeadIsDownAfterTheStart) {
  build({.mode = PerlinkMode::rfc7130});
  bringUp();
  left.kill();
  left.removeInterface("po1");
  left.start();
  clock.advance(60s);
  ASSERT_THAT(left.session(), IsDown());
  EXPECT_EQ(left.session()->clientStatus().state, Bfd::OperState::down);
}

// A member's proposal cannot be framed while the neighbour's address is unknown, and reaches the
// engine only once it is known again. One that replaces it then is no reason to send at once, as
// if the engine had had a period to send the first: the next packet is not due yet.
TEST_F(Aggregate, ProposalFramedLateIsNoReasonToSendBeforeTime) {
  build();
  left.intervalsAre({50, 50, 3});
  right.intervalsAre({50, 1000, 3});
  bringUp();
  U32 const disc = member("eth11")->localDisc();
  auto const sentByMember = [&] {
    return std::ranges::count_if(left.sent,
                                 [&](Frame const& frame) { return frame.bfd.myDiscU32() == disc; });
  };
  left.device("po1").neighbours.clear();
  left.apply();
  left.intervalsAre({50, 300, 3});
  clock.advance(2s);
  left.sent.clear();
  ASSERT_TRUE(runUntil([&] { return sentByMember() > 0; }));
  introduce(left, right, "po1");
  left.intervalsAre({50, 50, 3});
  clock.advance(3s);
  std::vector<Zem::Nanoseconds> times;
  for (Frame const& frame : left.sent) {
    if (frame.bfd.myDiscU32() == disc) {
      times.push_back(frame.time);
    }
  }
  ASSERT_GE(times.size(), 3U);
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 750ms) << "packet " << i;
  }
  EXPECT_EQ(left.flaps() + right.flaps(), 0U);
}

TEST_F(Aggregate, CarrierLossAndShutdownSendNoNotice) {
  build();
  bringUp();
  for (Switch* const side : {&right, &left}) {
    side->adminDownIs(true);
    clock.advance(5s);
    EXPECT_EQ(left.session()->clientStatus().state, Bfd::OperState::adminDown);
    side->adminDownIs(false);
    bringUp();
  }
  left.linkUpIs("eth11", false);
  clock.advance(5s);
  EXPECT_THAT(left.session(), IsUp());
  left.linkUpIs("eth12", false);
  clock.advance(5s);
  EXPECT_THAT(left.session(), testing::Not(IsUp()));
  EXPECT_EQ(notices(), 0);
}

TEST_F(Aggregate, PerLinkMembersWaitForTheNeighbour) {
  build();
  left.removeNeighbour("po1", "10.0.1.2");
  start();
  clock.advance(5s);
  EXPECT_THAT(left.sent, IsEmpty());
  introduce(left, right, "po1");
  bringUp();
}

TEST_F(Aggregate, MismatchedModesAreLoggedOnce) {
  build();
  right.settings("po1").perLink = PerlinkMode::rfc7130;
  start();
  clock.advance(10s);
  EXPECT_THAT(left.session(), IsDown());
  EXPECT_THAT(log.lines("(local BFD mode per-link)"), SizeIs(1));
  EXPECT_THAT(log.lines("(local BFD mode per-link RFC7130)"), SizeIs(1));

  right.settings("po1").perLink = PerlinkMode::perLink;
  right.apply();
  bringUp();
  EXPECT_FALSE(left.session()->rxDstUdpMismatch());
}

TEST_F(Aggregate, FollowsAConfigurationThatIsMadeAgain) {
  build();
  bringUp();
  auto const disc = left.session()->localDisc();
  left.supervisor().entity<Bfd::ConfigBfdLag>("bfd/config/lag")->bfdLagConfigDelAll();
  left.device("eth11").master.clear();
  left.apply();
  clock.advance(10s);

  EXPECT_EQ(left.session()->localDisc(), disc);
  EXPECT_THAT(member("eth11"), IsAbsent());
  EXPECT_THAT(member("eth12"), IsUp());
  EXPECT_THAT(left.session(), IsUp());
}

TEST_F(Aggregate, NewIntervalsReachTheMembersAndTheirEchoes) {
  build();
  left.echoIs("po1", true);
  right.intervalsAre({50, 50, 3});
  bringUp();
  left.settings("po1").intervals = {{100, 100, 3}};
  left.apply();
  clock.advance(10s);
  EXPECT_EQ(member("eth11")->intervalConfig(), (Bfd::BfdIntfConfig{100, 100, 3}));
  EXPECT_EQ(member("eth11")->operEchoTxRxInterval(), 100);
  EXPECT_EQ(left.flaps() + right.flaps(), 0);
}

TEST_F(Aggregate, EchoConvergesAgainWhenAPortJoins) {
  build();
  left.echoIs("po1", true);
  bringUp();
  EXPECT_EQ(member("eth11")->echoSrcUdpPort() % 2, 0);
  EXPECT_EQ(member("eth12")->echoSrcUdpPort() % 2, 1);
  EXPECT_THAT(log.lines("ECHO_CONVERGED"), SizeIs(1));

  for (Switch* const side : {&left, &right}) {
    side->addInterface("eth13");
    side->device("eth13").master = "po1";
    side->apply();
  }
  connect(left, right, "eth13");
  clock.advance(301s);
  for (int const port : {0, 1, 2}) {
    EXPECT_EQ(member(fmt::format("eth1{}", port + 1))->echoSrcUdpPort() % 3, port);
  }
  EXPECT_TRUE(left.session()->echoActive());
  EXPECT_THAT(log.lines("ECHO_INITIATED"), testing::Not(IsEmpty()));
  EXPECT_THAT(log.lines("FAILED_TO_CONVERGE"), IsEmpty());
  EXPECT_EQ(left.flaps() + right.flaps(), 0);
}

// Its echoes stay in their turn however fast the neighbour returns them (RFC 5880 6.8.9).
TEST_F(Aggregate, EchoThatCannotConvergeIsReportedOnceAndKeepsTryingWithoutFlooding) {
  build();
  right.device("eth12").member = false; // Every echo returns on eth11.
  wires[1]->toRight.delay = 100ms;
  left.echoIs("po1", true);
  start();
  clock.advance(289s);
  EXPECT_THAT(log.lines("FAILED_TO_CONVERGE"), IsEmpty());
  left.sent.clear();
  clock.advance(302s);
  EXPECT_THAT(log.lines("failed to converge in 300 seconds"), SizeIs(1));
  EXPECT_TRUE(member("eth11")->echoActive());
  EXPECT_FALSE(left.session()->echoActive());

  auto const interval = std::chrono::milliseconds(member("eth12")->operEchoTxRxInterval().value());
  std::vector<Zem::Nanoseconds> sentAt;
  for (Frame const& frame : left.sent) {
    if (frame.isEcho() && frame.device == "eth12") {
      sentAt.push_back(frame.time);
    }
  }
  ASSERT_GT(sentAt.size(), 302s / interval);
  EXPECT_LE(sentAt.size(), 302s / (interval * 3 / 4) + 1);
  auto const closest =
      std::ranges::min(std::views::iota(size_t{1}, sentAt.size()) |
                       std::views::transform([&](size_t i) { return sentAt[i] - sentAt[i - 1]; }));
  EXPECT_GE(closest, interval * 3 / 4); // the engine's jitter

  right.device("eth12").member = true;
  right.apply();
  EXPECT_TRUE(runUntil([&] { return left.session()->echoActive(); }));
  EXPECT_EQ(left.flaps(), 0);
}

// The hunt draws its ports from the agent's randomness, which follows the rig's seed.
class AggregateHunt : public testing::TestWithParam<U64>, public SwitchPair {
protected:
  AggregateHunt() : SwitchPair(GetParam()) {}

  std::vector<Wire*> build(int ports) {
    std::vector<std::string> names;
    for (int port = 1; port <= ports; ++port) {
      names.push_back(fmt::format("eth1{}", port));
    }
    auto wires = addAggregate("po1", 1, PerlinkMode::perLink, names);
    requestBothWays("po1");
    left.echoIs("po1", true);
    return wires;
  }

  // The longest time that the member on `port` went on sending one source port.
  Zem::Nanoseconds longestOnOnePort(std::string const& port) const {
    Zem::Nanoseconds longest{};
    Frame const* first = nullptr;
    for (Frame const& frame : left.sent) {
      if (!frame.isEcho() || frame.device != port) {
        continue;
      }
      if (first == nullptr || frame.srcPort != first->srcPort) {
        first = &frame;
      }
      longest = std::max(longest, frame.time - first->time);
    }
    return longest;
  }
};
INSTANTIATE_TEST_SUITE_P(Seed, AggregateHunt, testing::Range(U64{1}, U64{17}));

// Every odd port comes back on eth12, where the returns are lost: the member there can only give
// its ports up.
TEST_P(AggregateHunt, GivesUpEveryPortThatBringsNothingBack) {
  build(2)[1]->toLeft.drops = &Frame::isEcho;
  start();
  clock.advance(460s);
  Zem::Nanoseconds const interval = 300ms; // the default, which the timer's second outlasts
  EXPECT_LE(longestOnOnePort("eth12"), 1s + interval);
  EXPECT_TRUE(memberOf(left, "eth11")->echoActive());
}

// A return takes longer than an interval, so the returns of a port come in after the next port has
// gone out, and tell nothing of it.
TEST_P(AggregateHunt, IsNotSteeredByThePortsThatItGaveUp) {
  for (Wire* const wire : build(8)) {
    wire->toLeft.delay = wire->toRight.delay = 330ms;
  }
  start();
  EXPECT_TRUE(runUntil([&] { return left.session()->echoActive(); }, 90s));
}

} // namespace
} // namespace Testing
