/*
 * Runs BFD echo between two simulated switches on a simulated clock, and checks when echoes start,
 * fail the session, stay away and return. Trouble is made by dropping echoes on the wire, by a
 * neighbour that stops returning them, or by changes to addresses, settings and the agent process.
 * Results are read from the flap counts, the log and the frames sent. Since sent frames pile up, a
 * test clears them just before the stretch it wants to measure.
 */
#include "support/Rig.h"

namespace Testing {
namespace {

using enum Bfd::BfdDiagnostics;
using Pelix::AddressFamily;
using testing::IsEmpty;
using testing::SizeIs;

// Only the left switch has echo on, so the right one merely returns the frames. Intervals of 100
// ms and a multiplier of three give both ends a detection time of 300 ms. All this is set before
// the session first comes up.
class Echo : public TwoSwitches {
protected:
  Echo() {
    left.echoIs("eth1", true);
    left.intervalsAre({100, 100, 3});
    right.intervalsAre({100, 100, 3});
  }

  static size_t count(Switch const& sender, bool echoes) {
    return std::ranges::count(sender.sent, echoes, &Frame::isEcho);
  }

  // How long the echoes must then come back steadily before they are timed again, and a little.
  static Zem::Nanoseconds holdOffAfter(size_t failures) {
    // Doubles with each failure: 10 s after the first, 20 s after the second, 160 s after the
    // fifth. The sixth would make it 320 s and is held at 300 s, as are those after it.
    Zem::Nanoseconds const holdOff =
        failures == 0 ? Zem::Nanoseconds(300ms)
                      : std::min<Zem::Nanoseconds>(10s * (1 << (failures - 1)), 300s);
    return holdOff + 1s;
  }
};

class EchoByFamily : public Echo, public testing::WithParamInterface<AddressFamily> {};
INSTANTIATE_TEST_SUITE_P(, EchoByFamily, testing::Values(AddressFamily::ipv4, AddressFamily::ipv6));

TEST_P(EchoByFamily, TakesOverFromTheControlPackets) {
  requestBothWays("eth1", GetParam());
  bringUp();
  EXPECT_TRUE(left.session()->echoActive());

  left.sent.clear();
  right.sent.clear();
  left.engine().reports.clear();
  clock.advance(10s);
  // Ten seconds at one echo every 100 ms.
  EXPECT_GE(count(left, true), 100);
  EXPECT_LE(count(right, false), 7); // The slow timer, less the jitter.
  EXPECT_THAT(left.engine().reports, IsEmpty());

  Frame const& echo = *std::ranges::find_if(left.sent, &Frame::isEcho);
  EXPECT_EQ(echo.src, left.session()->localIp());
  // An echo is addressed to its own sender, so only the destination MAC takes it to the neighbour,
  // whose forwarding brings it back.
  EXPECT_EQ(echo.dst, echo.src);
  EXPECT_EQ(echo.dstMac, right.device("eth1").mac);
}

TEST_P(EchoByFamily, LostEchoesFailTheSessionOnceAndItGoesOnWithout) {
  requestBothWays("eth1", GetParam());
  bringUp();
  // Control packets still get through, so what follows can only be an echo failure.
  right.returnsEchoes = false;
  left.sent.clear();
  clock.advance(300ms);
  EXPECT_EQ(left.flaps(), 1);
  EXPECT_THAT(log.lines("from Up to Down diag EchoFailed"), SizeIs(1));
  EXPECT_TRUE(std::ranges::any_of(
      left.sent, [](Frame const& frame) { return frame.bfd.diagEnum() == echoFunctionFailed; }));

  // Longer than the 10 s hold-off after one failure. Still no echo comes back, so nothing arms the
  // timer again and the session lives on control packets.
  clock.advance(30s);
  EXPECT_THAT(left.session(), IsUp());
  EXPECT_FALSE(left.session()->echoActive());
  EXPECT_EQ(left.flaps(), 1);
}

// Only a run of returns arms the timer, so a path that loses most echoes fails the session once at
// most, and never if it lost them from the start.
class EchoOnALossyPath : public Echo, public testing::WithParamInterface<bool> {
protected:
  void returnOneEchoInTwenty() {
    // Drops echoes 1 to 19 and lets the 20th through, then starts over. Control packets are
    // neither dropped nor counted. The count lives in the lambda, so each call of this method
    // begins a new one.
    wire.toLeft.drops = [returned = 0](Frame const& frame) mutable {
      return frame.isEcho() && ++returned % 20 != 0;
    };
  }
};
INSTANTIATE_TEST_SUITE_P(, EchoOnALossyPath, testing::Bool());

TEST_P(EchoOnALossyPath, FailsTheSessionAtMostOnce) {
  bool const armedFirst = GetParam();
  if (!armedFirst) {
    returnOneEchoInTwenty();
  }
  bringUp();
  EXPECT_EQ(left.session()->echoActive(), armedFirst);
  returnOneEchoInTwenty();
  clock.advance(60s);
  int const failures = armedFirst ? 1 : 0;
  EXPECT_EQ(left.flaps(), failures);
  EXPECT_EQ(right.flaps(), failures); // it heard our Down
  EXPECT_THAT(left.session(), IsUp());
  EXPECT_FALSE(left.session()->echoActive());

  wire.toLeft.drops = nullptr;
  // The wait is bounded: 1.3 s if nothing has failed, 11 s after one failure.
  EXPECT_TRUE(runUntil([&] { return left.session()->echoActive(); }, holdOffAfter(failures)));
  EXPECT_EQ(left.flaps() + right.flaps(), 2 * failures);
}

// Loss of returned echoes only: every control packet arrives, so each Down is an echo failure.
struct EchoLoss {
  char const* name;
  // Makes a new function for each test, because the functions keep a count or a random state that
  // must not carry over.
  std::function<bool(Frame const&)> (*drops)();
};

// GoogleTest finds this by its argument's namespace, and PrintToStringParamName() makes the test's
// name from the output. A name may therefore hold only letters, digits and underscores.
void PrintTo(EchoLoss const& loss, std::ostream* out) {
  *out << loss.name;
}

std::function<bool(Frame const&)> losing(double share) {
  // The fixed seed gives the same random sequence on each run. Control packets draw no number, so
  // they do not shift the losses.
  return [share, random = std::mt19937_64(7)](Frame const& frame) mutable {
    return frame.isEcho() && std::bernoulli_distribution(share)(random);
  };
}

std::function<bool(Frame const&)> inTurn(int returned, int lost) {
  return [returned, lost, sent = 0](Frame const& frame) mutable {
    // With 40 and 5 the cycle is 45 echoes long: numbers 0 to 39 pass and 40 to 44 are lost. The
    // two must not both be zero.
    return frame.isEcho() && sent++ % (returned + lost) >= returned;
  };
}

class EchoOnAFlakyPath : public Echo, public testing::WithParamInterface<EchoLoss> {};
INSTANTIATE_TEST_SUITE_P(, EchoOnAFlakyPath,
                         testing::Values(EchoLoss{"Random20", [] { return losing(0.2); }},
                                         EchoLoss{"Random50", [] { return losing(0.5); }},
                                         EchoLoss{"TenOnTenOff", [] { return inTurn(10, 10); }},
                                         EchoLoss{"FortyOnFiveOff", [] { return inTurn(40, 5); }}),
                         testing::PrintToStringParamName());

TEST_P(EchoOnAFlakyPath, SoonStopsFailingTheSession) {
  bringUp();
  Zem::Nanoseconds const start = clock.monotonic();
  wire.toLeft.drops = GetParam().drops();
  clock.advance(600s);
  // The right switch goes down when it hears the left one's Down, so both are held to the limit.
  for (Switch const* const side : {&left, &right}) {
    std::vector<Zem::Nanoseconds> downs;
    for (auto const& transition : side->transitions) {
      if (transition.from == Bfd::OperState::up) {
        downs.push_back(transition.time - start);
      }
    }
    // Hold-offs of 10, 20, 40 and 80 s put a fifth failure at 150 s or later. A sixth would have
    // to wait another 160 s, which is past the 300 s allowed below.
    EXPECT_LE(downs.size(), 5) << side->name();
    EXPECT_TRUE(downs.empty() || downs.back() < 300s) << side->name();
  }
  EXPECT_THAT(left.session(), IsUp());

  wire.toLeft.drops = nullptr;
  EXPECT_TRUE(runUntil([&] { return left.session()->echoActive(); }, holdOffAfter(left.flaps())));
}

// The neighbour drops frames to its old address. A switch in between may take frames from our old
// one to another host that has it since.
class EchoWhenAMacMoves : public Echo, public testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(, EchoWhenAMacMoves, testing::Bool(), [](auto const& info) {
  return std::string(info.param ? "Ours" : "TheNeighbours");
});

TEST_P(EchoWhenAMacMoves, FollowsTheNewMac) {
  bool const ours = GetParam();
  bringUp();
  Pelix::EthAddr const moved{2, 0, 0, 0x99, 0, 1};
  left.sent.clear();
  ours ? replaceMac(left, right, "eth1", moved) : replaceMac(right, left, "eth1", moved);
  clock.advance(10s);
  EXPECT_TRUE(left.session()->echoActive());
  EXPECT_EQ(left.flaps() + right.flaps(), 0);
  std::vector<Frame> echoes;
  std::ranges::copy_if(left.sent, std::back_inserter(echoes), &Frame::isEcho);
  EXPECT_GT(echoes.size(), 50);
  // Our new MAC must be the source of each echo, the neighbour's the destination. The frames were
  // cleared before the move, so a single one with the old address fails this.
  EXPECT_EQ(std::ranges::count(echoes, moved, ours ? &Frame::srcMac : &Frame::dstMac),
            echoes.size());
}

TEST_F(Echo, ComesAndGoesWithoutDisturbingTheSession) {
  left.removeNeighbour("eth1", "10.0.0.2");
  bringUp();
  EXPECT_EQ(count(left, true), 0);

  introduce(left, right, "eth1");
  clock.advance(5s);
  EXPECT_TRUE(left.session()->echoActive());

  left.echoIs("eth1", false);
  clock.advance(10s);
  EXPECT_FALSE(left.session()->echoActive());
  EXPECT_EQ(left.session()->detectTime(), 300);
  // One packet and one session are those of the control packets, so the echo's own must be gone
  // from the engine.
  EXPECT_EQ(left.engine().counters().txPackets, 1);
  EXPECT_EQ(left.engine().counters().rxSessions, 1);
  EXPECT_EQ(left.flaps() + right.flaps(), 0);
}

// The new multiplier refreshes the echo frame, which finds no neighbour to send it to.
TEST_F(Echo, AMultiplierThatEndsTheEchoesBringsBackTheFastPace) {
  bringUp();
  ASSERT_TRUE(left.session()->echoActive());
  left.removeNeighbour("eth1", "10.0.0.2");
  left.intervalsAre({100, 100, 4});
  clock.advance(10s);
  EXPECT_FALSE(left.session()->echoActive());
  EXPECT_EQ(left.session()->requiredMinRxInterval(), 100);
  EXPECT_EQ(right.session()->operTxInterval(), 100);
  // A detection time uses the other end's multiplier, so it stays at 3 times 100 ms although ours
  // is now 4.
  EXPECT_EQ(left.session()->detectTime(), 300);
  EXPECT_EQ(left.flaps() + right.flaps(), 0);
}

// With echo at both ends the Poll that asks for fast control packets again waits for a slow one.
TEST_F(Echo, ARestartDoesNotTakeAnUnansweredPollForGranted) {
  right.echoIs("eth1", true);
  bringUp();
  left.sent.clear();
  // Stopping just after a slow control packet puts the next one as far off as it can be, so the
  // restart falls while the Poll is still open.
  ASSERT_TRUE(runUntil([&] { return count(left, false) != 0; }));
  left.echoIs("eth1", false);
  left.restart();
  clock.advance(10s);
  EXPECT_EQ(left.flaps() + right.flaps(), 0);
  EXPECT_EQ(left.session()->detectTime(), 300);
}

TEST_F(Echo, SurvivesARestart) {
  bringUp();
  // The engine goes on sending echoes while the agent is gone, so the new agent has to take up the
  // same discriminator to know them as its own.
  auto const disc = left.session()->echoDisc();
  left.kill();
  clock.advance(10s);
  left.start();
  clock.advance(10s);
  EXPECT_TRUE(left.session()->echoActive());
  EXPECT_EQ(left.session()->echoDisc(), disc);
  EXPECT_EQ(left.flaps() + right.flaps(), 0);

  // The engine alone tells the neighbour, and the next start finds out, as it would have then.
  left.kill();
  right.returnsEchoes = false;
  clock.advance(1s);
  // The left agent is dead, so the neighbour can only have heard this from the engine.
  EXPECT_EQ(right.flaps(), 1);
  left.sent.clear();
  left.start();
  clock.advance(10s);
  EXPECT_EQ(left.flaps(), 1);
  EXPECT_THAT(left.session(), IsUp());
  EXPECT_FALSE(left.session()->echoActive());
  EXPECT_THAT(log.lines("from Up to Down diag EchoFailed"), SizeIs(1));
  std::vector<Bfd::BfdDiagnostics> failures;
  for (auto const& [seq, entry] : left.supervisor().statusPeer()->peerHistory()) {
    failures.push_back(entry->peerSnapshot().lastDiag);
  }
  EXPECT_THAT(failures, testing::ElementsAre(echoFunctionFailed));
  std::vector<Bfd::BfdDiagnostics> saidDown;
  for (Frame const& frame : left.sent) {
    if (!frame.isEcho() && frame.bfd.stateEnum() == Bfd::OperState::down) {
      saidDown.push_back(frame.bfd.diagEnum());
    }
  }
  // Each() holds for an empty list too, so the test must also ask that some Down was sent.
  EXPECT_THAT(saidDown, testing::AllOf(testing::Not(IsEmpty()), testing::Each(echoFunctionFailed)));
}

} // namespace
} // namespace Testing
