#include <set>

#include "pelix/Checksum.h"
#include "tickdu/EngineFixture.h"

namespace Tickdu {
namespace {

using namespace Vigil;
using Transmit = EngineFixture;

TEST_F(Transmit, NothingLeavesBeforeTheTxPathIsReady) {
  tell(txSet(1, 100ms));
  tell(txSet(oobDiscriminator, 0ms));
  tell(rxSet(1, 10ms));
  advance(1s);
  EXPECT_TRUE(sent.empty());

  openTxPath();
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].control().yourDiscU32(), 1);
}

TEST_F(Transmit, EveryIntervalLiesInItsJitterBand) {
  struct Case {
    BfdTxJitterType jitter;
    Duration period, shortest, longest;
    std::size_t distinct;
  };
  openTxPath();
  for (auto const& row : {Case{BfdTxJitterType::txJitterNone, 10500us, 10500us, 10500us, 1},
                          Case{BfdTxJitterType::txJitter75, 100ms, 75ms, 100ms, 20},
                          Case{BfdTxJitterType::txJitter75, 10ms, 7500us, 10ms, 3},
                          Case{BfdTxJitterType::txJitter75, 2ms, 1500us, 2ms, 2},
                          Case{BfdTxJitterType::txJitter75, 1ms, 750us, 1ms, 2},
                          Case{BfdTxJitterType::txJitter75_90, 100ms, 75ms, 90ms, 12}}) {
    SCOPED_TRACE(row.period.count());
    auto request = txSet(1, row.period);
    request.body.jitterTypeIs(row.jitter);
    sent.clear();
    tell(request);
    advance(300 * row.period);
    tell(about<BfdMsgTxDeletePacket>(1));

    std::set<Duration> intervals;
    for (std::size_t i = 1; i < sent.size(); ++i) {
      intervals.insert(sent[i].time - sent[i - 1].time);
    }
    ASSERT_GE(intervals.size(), row.distinct);
    EXPECT_GE(*intervals.begin(), row.shortest);
    EXPECT_LE(*intervals.rbegin(), row.longest);
  }
}

// The engine's loop, when it wakes up only every `step`.
struct Strained : EngineFixture {
  Strained() {
    openTxPath();
    for (U32 disc = 1; disc <= 100; ++disc) {
      tell(txSet(disc, 10ms));
    }
  }

  std::vector<ScheduleWatch::Figures> runFor(Duration duration, Duration step) {
    std::vector<ScheduleWatch::Figures> verdicts;
    for (auto const end = now + duration; now < end; now += step) {
      engine.run(now);
      if (auto const verdict = engine.checkSchedule(now)) {
        verdicts.push_back(*verdict);
      }
    }
    return verdicts;
  }
};

TEST_F(Strained, AnEngineThatKeepsItsScheduleSaysNothing) {
  EXPECT_THAT(runFor(10s, tick), testing::IsEmpty());
  EXPECT_THAT(runFor(10s, 2ms), testing::IsEmpty()) << "late by up to a fifth of the interval";
}

TEST_F(Strained, LateSendsOrLostFramesAreSaidAtOnceAndThenEveryTenSeconds) {
  runFor(2s, tick);
  auto const late = runFor(25s, 8ms);
  ASSERT_EQ(late.size(), 3U);
  EXPECT_GT(late[0].late, late[0].sent / 4);
  EXPECT_EQ(late[0].overruns, 0U);

  runFor(11s, tick);
  engine.noteOverrun(now);
  auto const lost = runFor(1s, tick);
  ASSERT_EQ(lost.size(), 1U);
  EXPECT_EQ(lost[0].late, 0U);
  EXPECT_EQ(lost[0].overruns, 1U);
}

// A set replaces the frame on the schedule that it finds. A shorter period pulls the next send
// forward, and a longer one puts it off: no interval is shorter than the period in force, which the
// neighbour may have asked for. Unless the frame tells of a longer interval of ours, which the
// neighbour must hear of before we slow down.
TEST_F(Transmit, ASetKeepsTheScheduleUnlessThePeriodChanges) {
  openTxPath();
  tell(txSet(1, 1s));
  advance(700ms);
  tell(txSet(1, 1s, TestPacket(7).ip()));
  EXPECT_EQ(sent.size(), 1);
  advance(300ms);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[1].control().yourDiscU32(), 7);

  tell(txSet(1, 400ms));
  advance(sent[1].time + 400ms - now);
  ASSERT_EQ(sent.size(), 3);
  EXPECT_GE(sent[2].time - sent[1].time, 300ms);

  tell(txSet(1, 10s));
  advance(sent[2].time + 7s - now);
  EXPECT_EQ(sent.size(), 3);
  advance(3s);
  ASSERT_EQ(sent.size(), 4);
  EXPECT_GE(sent[3].time - sent[2].time, 7500ms);

  TestPacket slower(1);
  slower.control.minTxIntvIs(Bfd::BfdMicrosecond(60'000'000));
  tell(txSet(1, 60s, slower.ip()));
  advance(sent[3].time + 10s - now);
  ASSERT_EQ(sent.size(), 5);
  EXPECT_EQ(sent[4].frame, slower.ip());
}

// What the neighbour's last packet requires between ours holds from its arrival, and through the
// sets that follow it, while the agent that would slow us down is away or behind. Only the
// neighbour that we send to may ask it: a stranger who knew the discriminator could slow us until
// the neighbour timed us out. A packet from elsewhere leaves the pace to the agent again, and so
// does a session without a timer, whose neighbour the engine no longer follows.
TEST_F(Transmit, NoPacketLeavesFasterThanTheNeighboursLastPacketAllows) {
  TestPacket ours(1);
  std::swap(ours.src, ours.dst);
  auto const requiring = [](Pelix::IpAddr src, Duration interval) {
    TestPacket packet(1);
    packet.src = src;
    packet.control.minRxIntvIs(Bfd::BfdMicrosecond(static_cast<U32>(interval / 1us)));
    return packet.ip();
  };
  auto const gapsOver = [&](Duration span) {
    sent.clear();
    advance(span);
    std::vector<Duration> gaps;
    for (std::size_t i = 1; i < sent.size(); ++i) {
      gaps.push_back(sent[i].time - sent[i - 1].time);
    }
    return gaps;
  };
  auto const shortest = [](std::vector<Duration> const& gaps) {
    return gaps.empty() ? Duration::max() : std::ranges::min(gaps);
  };
  openTxPath();
  tell(txSet(1, 10ms, ours.ip()));
  tell(rxSet(1, 10s));
  advance(15ms);

  hear(requiring({10, 0, 0, 9}, 1s));
  EXPECT_GE(gapsOver(100ms).size(), 8);

  hear(requiring(ours.dst, 100ms));
  EXPECT_GE(shortest(gapsOver(1s)), 75ms);
  tell(txSet(1, 10ms, ours.ip()));
  EXPECT_GE(shortest(gapsOver(1s)), 75ms);

  hear(requiring(ours.dst, 10ms));
  EXPECT_GE(gapsOver(100ms).size(), 8);

  hear(requiring(ours.dst, 100ms));
  hear(requiring({10, 0, 0, 9}, 1s));
  EXPECT_GE(gapsOver(100ms).size(), 8);

  hear(requiring(ours.dst, 100ms));
  tell(about<BfdMsgRxDeleteSession>(1));
  EXPECT_GE(gapsOver(100ms).size(), 8);
}

TEST_F(Transmit, AnOutOfBandPacketLeavesOnceEvenIfDeletedInTheSameDatagram) {
  openTxPath();
  auto frame = TestPacket(1).ip();
  Pelix::mutableOverlay<Pelix::IpHdr>(frame)->checksumIs(0);
  auto datagram = txSet(oobDiscriminator, 0ms, frame).bytes();
  std::ranges::copy(about<BfdMsgTxDeletePacket>(oobDiscriminator).bytes(),
                    std::back_inserter(datagram));
  engine.request(defaultChannel, agentPort, datagram, now);
  advance(10s);
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].frame, TestPacket(1).ip());
}

TEST_F(Transmit, StatisticsCountErrorsAndLatenessAndSurviveASet) {
  auto request = txSet(1, 100ms);
  request.body.jitterTypeIs(BfdTxJitterType::txJitterNone);
  openTxPath();
  tell(request);
  linkWorks = false;
  advance(200ms);
  linkWorks = true;
  now += 350ms;
  engine.run(now);
  tell(request);

  tell(about<BfdMsgGetStats>(1));
  tell(about<BfdMsgGetStats>(2));
  ASSERT_EQ(said.size(), 4);
  auto const& stats = said[0].body<BfdMsgTxStats>();
  EXPECT_EQ(stats.numSent(), 2);
  EXPECT_EQ(stats.numTxErrors(), 2);
  EXPECT_EQ(stats.sentWithin1p(), 1);
  EXPECT_EQ(stats.sentWithin3p(), 1);
  EXPECT_EQ(stats.maxLateness(), 250'000);
  EXPECT_EQ(said[2].body<BfdMsgTxStats>().numSent(), 0);
  EXPECT_THAT(take(BfdMsgRxStats::nlType), testing::ElementsAre(1, 2));
}

TEST_F(Transmit, ManySchedulesKeepTheirPeriodsAmidDeletions) {
  constexpr U32 sessions = 300;
  auto const periodOf = [](U32 disc) { return 20ms + disc % 37 * 3ms; };
  openTxPath();
  for (U32 disc = 1; disc <= sessions; ++disc) {
    tell(txSet(disc, periodOf(disc)));
  }
  for (U32 disc = 3; disc <= sessions; disc += 3) {
    tell(about<BfdMsgTxDeletePacket>(disc));
    advance(5ms);
  }

  std::map<U32, Time> last;
  for (auto const& packet : sent) {
    auto const disc = packet.control().yourDiscU32();
    auto const previous =
        std::exchange(last.try_emplace(disc, packet.time).first->second, packet.time);
    ASSERT_LE(packet.time - previous, periodOf(disc));
  }
  sent.clear();
  last.clear();
  advance(periodOf(36));
  for (auto const& packet : sent) {
    ASSERT_NE(packet.control().yourDiscU32() % 3, 0);
    last[packet.control().yourDiscU32()] = packet.time;
  }
  EXPECT_EQ(last.size(), sessions * 2 / 3);
}

} // namespace
} // namespace Tickdu
