// VIGIL_SEEDS=FIRST-LAST runs other seeds than the short batch. VIGIL_SEEDS=N replays one, and
// tells its story as it goes.
#include "sim/Simulation.h"

#include <gtest/gtest-spi.h>

namespace Sim {
namespace {

std::pair<U64, U64> chosenSeeds() {
  char const* const chosen = std::getenv("VIGIL_SEEDS");
  std::string const text = chosen != nullptr ? chosen : "1-16";
  return {std::stoull(text), std::stoull(text.substr(text.find('-') + 1))};
}

auto const [firstSeed, lastSeed] = chosenSeeds();

class RandomFaults : public testing::TestWithParam<U64> {};

// The seed is in the test's name, which is printed before anything can abort.
TEST_P(RandomFaults, EndOnlyTheSessionsTheyMayAndLeaveNothingBehind) {
  Simulation(GetParam(), firstSeed == lastSeed).run();
  EXPECT_FALSE(HasFailure()) << "Replay with VIGIL_SEEDS=" << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Seed, RandomFaults, testing::Range(firstSeed, lastSeed + 1),
                         testing::PrintToStringParamName());

TEST(Simulation, ReplaysFromItsSeed) {
  auto const storyOf = [](U64 seed) {
    Simulation simulation(seed);
    simulation.run();
    return simulation.story;
  };
  EXPECT_EQ(storyOf(1), storyOf(1));
}

TEST(Simulation, NoticesADownThatHasNoCause) {
  Simulation simulation(1);
  Network& network = simulation.network;
  network.bringUp();
  simulation.pass(1s);
  network.wire.toLeft.cut = true;
  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter const intercept(&failures);
    simulation.pass(1s);
  }
  ASSERT_EQ(failures.size(), 2);
  EXPECT_THAT(failures.GetTestPartResult(0).message(), testing::HasSubstr("Down without a cause"));
}

} // namespace
} // namespace Sim
