#include "support/Rig.h"

namespace Testing {
namespace {

using enum Bfd::BfdDiagnostics;

TEST_F(TwoSwitches, SilentNeighbourTakesTheSessionDown) {
  bringUp();
  wire.cut();
  clock.advance(599ms);
  EXPECT_THAT(left.session(), IsUp());
  clock.advance(301ms);
  EXPECT_THAT(left.session(), IsDown(controlDetectionTimeExpired));

  wire.mend();
  clock.advance(3s);
  EXPECT_THAT(left.session(), IsUp());
}

} // namespace
} // namespace Testing
