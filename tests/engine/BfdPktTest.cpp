#include "engine/BfdPkt.h"

#include <gtest/gtest.h>

#include "support/Hex.h"

namespace Vigil {
namespace {

using Testing::fromHex;

TEST(BfdPkt, FieldsAreReadFromTheirPlaces) {
  auto bytes = fromHex("27aa0518 11223344 55667788 000007cf 0003d090 ffffffff");
  BfdPkt const& pkt = *Pelix::overlay<BfdPkt>(bytes);
  EXPECT_EQ(pkt.version(), 1);
  EXPECT_EQ(pkt.diagEnum(), Bfd::BfdDiagnostics::administrativelyDown);
  EXPECT_EQ(pkt.stateEnum(), Bfd::OperState::init);
  EXPECT_EQ((std::array{pkt.poll(), pkt.final(), pkt.independent(), pkt.authentication(),
                        pkt.demand(), pkt.multipoint()}),
            (std::array{true, false, true, false, true, false}));
  EXPECT_EQ(pkt.detectMult(), 5);
  EXPECT_EQ(pkt.length(), 24);
  EXPECT_EQ(pkt.myDiscU32(), 0x11223344u);
  EXPECT_EQ(pkt.yourDiscU32(), 0x55667788u);
  EXPECT_EQ(pkt.minTxIntvInMillisecond(), 1u);
  EXPECT_EQ(pkt.minRxIntvInMillisecond(), 250u);
  EXPECT_EQ(pkt.echoRxIntvInMillisecond(), 4294967u);
}

TEST(BfdPkt, HeaderSetterTouchesItsOwnBitsOnly) {
  Bfd::BfdHeader header(0xFFFFFFFF);
  header.stateIs(Bfd::OperState::down);
  header.finalIs(false);
  EXPECT_EQ(header.value(), 0xFF6FFFFFu);

  header = {};
  header.diagIs(static_cast<Bfd::BfdDiagnostics>(0xFF));
  EXPECT_EQ(header.value(), 0x1F000000u);
}

TEST(BfdPkt, PacketsThatNoSessionMayAcceptAreToldApart) {
  using enum BfdPktFault;
  struct Case {
    char const* firstWords;
    size_t size;
    BfdPktFault fault;
  };
  for (auto [firstWords, size, fault] : {
           Case{"20400318 00000001", 24, none},
           Case{"20400318 00000001", 32, none},
           Case{"2044031c 00000001", 28, none},
           Case{"20400318 00000001", 23, truncated},
           Case{"00400318 00000001", 24, badVersion},
           Case{"40400318 00000001", 24, badVersion},
           Case{"20400317 00000001", 24, badLength},
           Case{"20400319 00000001", 24, badLength},
           Case{"20400018 00000001", 24, zeroDetectMult},
           Case{"20410318 00000001", 24, multipoint},
           Case{"20400318 00000000", 24, zeroMyDisc},
       }) {
    auto payload = fromHex(firstWords);
    payload.resize(size);
    EXPECT_EQ(bfdPktFault(payload), fault) << firstWords << " in " << size << " bytes";
  }
}

} // namespace
} // namespace Vigil
