#include "pelix/Pkt.h"

#include <gtest/gtest.h>

#include "support/Hex.h"

namespace Pelix {
namespace {

TEST(Pkt, PrependingAddsZerosAndMovesNothing) {
  auto pkt = Pkt::withCapacity(7);
  auto* word = pkt->prepend<NetU32>();
  pkt->newSharedHeadData(3);
  *word = NetU32(0x01020304);
  EXPECT_EQ(Testing::toHex(pkt->bytes()), "00000001 020304");
  EXPECT_DEATH(pkt->newSharedHeadData(1), "size <= head_");
}

} // namespace
} // namespace Pelix
