#include "state/Vrf.h"

#include <gtest/gtest.h>

namespace Vrf::VrfIdMap {
namespace {

TEST(ReverseMapper, FollowsIdsThatMoveAreReusedAndGo) {
  L3::VrfName const red("red");
  L3::VrfName const blue("blue");
  auto const ids = Zem::make<Status>();
  auto const names = Zem::make<NameToIdMap>();
  ids->vrfIdToNameIs(0, red);
  auto const mapper = ReverseMapper::ReverseMapperIs(ids, names);
  EXPECT_EQ(names->vrfId(red), 0U);
  EXPECT_EQ(names->vrfId(blue), invalidVrfId);

  ids->vrfIdToNameIs(1, red);
  ids->vrfIdToNameIs(0, blue);
  EXPECT_EQ(names->vrfId(red), 1U);
  EXPECT_EQ(names->vrfId(blue), 0U);

  ids->vrfIdToNameDel(1);
  EXPECT_EQ(names->vrfId(red), invalidVrfId);
}

} // namespace
} // namespace Vrf::VrfIdMap
