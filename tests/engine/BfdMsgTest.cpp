// The expected bytes were packed with Python's struct module, for a little-endian host.
#include "engine/BfdMsg.h"

#include <gtest/gtest.h>

#include "support/Hex.h"

namespace Vigil {
namespace {

using Testing::fromHex;
using Testing::toHex;

constexpr U32 disc = 0x11223344;
constexpr char const* txSet =
    "3c000000 10000500 00000000 00000000 44332211 07000000 01000200 e0930400 2a000000 "
    "40420f00 01000000 09000000 ff030000 04000000 deadbeef";

template <class Body> Body const* bodyIn(std::vector<U8> const& bytes) {
  return bodyOf<Body>(Pelix::NetlinkMessage::parse(bytes).value());
}

TEST(BfdMsg, TxSetPacketIsReadWithItsFrame) {
  auto bytes = fromHex(txSet);
  auto const& body = *bodyIn<tickd_msg_tx_set_packet>(bytes);
  EXPECT_EQ(body.stringValue(),
            "(header:287454020, ifIndex:7, type:1, jitterType:2, period:300000, latchOffset:42, "
            "latchPeriod:1000000, latchState:1, authIfIndex:9, authType:255, authFlags:3, "
            "packetLength:4)");
  EXPECT_EQ(toHex(trailerOf(body)), "deadbeef");
}

TEST(BfdMsg, BodyThatOutgrowsItsMessageIsRefused) {
  for (int length : {16, 55, 59}) {
    auto bytes = fromHex(txSet);
    bytes[0] = static_cast<U8>(length);
    EXPECT_EQ(bodyIn<BfdMsgTxSetPacket>(bytes), nullptr) << length;
  }
  auto bytes = fromHex(txSet);
  Pelix::mutableOverlay<BfdMsgTxSetPacket>(bytes, sizeof(nlmsghdr))->packetLengthIs(0xFFFFFFFF);
  EXPECT_EQ(bodyIn<BfdMsgTxSetPacket>(bytes), nullptr);
}

// In both reports the nth field holds n, and each 64-bit one has bit 32 set as well.
TEST(BfdMsg, StatisticsAreReadInPlace) {
  auto counting = [](U64 narrow, U64 wide) {
    std::vector<U64> values;
    for (U64 n = 1; n <= narrow + wide; ++n) {
      values.push_back(n > narrow ? n | U64{1} << 32 : n);
    }
    return values;
  };
  auto txBytes =
      fromHex("78000000 12000000 00000000 00000000 44332211 01000000 02000000 03000000 04000000 "
              "05000000 06000000 01000000 07000000 01000000 08000000 01000000 09000000 01000000 "
              "0a000000 01000000 0b000000 01000000 0c000000 01000000 0d000000 01000000 0e000000 "
              "01000000 0f000000 01000000");
  auto const& tx = *bodyIn<BfdMsgTxStats>(txBytes);
  EXPECT_EQ(txBytes[4], BfdMsgTxStats::nlType);
  EXPECT_EQ(
      (std::vector<U64>{tx.minLateness(), tx.avgLateness(), tx.maxLateness(), tx.lastTxTimeSec(),
                        tx.lastTxTimeNsec(), tx.numSent(), tx.numTxErrors(), tx.numEmptyPackets(),
                        tx.numShortPackets(), tx.numLatchErrors(), tx.numLatches(),
                        tx.sentWithin1p(), tx.sentWithin2p(), tx.sentWithin3p(), tx.sentAfter3p()}),
      counting(5, 10));

  auto rxBytes =
      fromHex("60000000 15000000 00000000 00000000 44332211 01000000 02000000 03000000 04000000 "
              "05000000 06000000 07000000 08000000 01000000 09000000 01000000 0a000000 01000000 "
              "0b000000 01000000 0c000000 01000000 0d000000 01000000");
  auto const& rx = *bodyIn<BfdMsgRxStats>(rxBytes);
  EXPECT_EQ(rxBytes[4], BfdMsgRxStats::nlType);
  EXPECT_EQ(
      (std::vector<U64>{rx.minPeriod(), rx.avgPeriod(), rx.maxPeriod(), rx.lastRxTimeSec(),
                        rx.lastRxTimeNsec(), rx.lastStateChangeSec(), rx.lastStateChangeNsec(),
                        rx.numReceived(), rx.numAuthFail(), rx.numPassup(), rx.packetAllocFail(),
                        rx.pskbExpandFail(), rx.numTimeout()}),
      counting(7, 6));
}

TEST(BfdMsg, ChannelRequestsMatchTheirLayouts) {
  BfdMessage<BfdMsgChannelSync> sweep;
  sweep.body.flagsIs(BfdMsgChannelSync::sweepFlag);
  EXPECT_EQ(toHex(Pelix::bytesOf(sweep)), "18000000 18000500 00000000 00000000 00000000 02000000");

  BfdMessage<BfdMsgTxPathReady> ready;
  EXPECT_EQ(toHex(Pelix::bytesOf(ready)), "14000000 1b000500 00000000 00000000 00000000");

  auto debugLevel = Pelix::Pkt::withCapacity(28);
  debugLevel->prepend<BfdMsgSetDebugLevel>()->debugLevelIs(0x0102);
  BfdMsgSetDebugLevel::addNlHeader(debugLevel);
  EXPECT_EQ(toHex(debugLevel->bytes()),
            "1c000000 1a000500 00000000 00000000 00000000 00000000 02010000");
}

TEST(BfdMsg, SessionFailureIsNoRequest) {
  BfdMessage<BfdMsgSessionFailure> failure;
  failure.body.headerIs(disc);
  failure.body.peerAddrIs(Pelix::IpAddr(10, 0, 0, 2));
  EXPECT_EQ(toHex(Pelix::bytesOf(failure)),
            "38000000 19000000 00000000 00000000 44332211 00000000 00000000 01000000 0a000002 "
            "00000000 00000000 00000000 00000000 00000000");
}

} // namespace
} // namespace Vigil
