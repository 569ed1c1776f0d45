#include "engine/AgentRunMode.h"

#include <gmock/gmock.h>

namespace Vigil {
namespace {

using Mode = AgentRunMode::Mode;
using testing::StrEq;
using testing::ThrowsMessage;

TEST(AgentRunMode, StartsAsStandbyAndIsNeitherRoleDuringASwitchover) {
  auto const runMode = agentRunModeFactory("Bfd");
  EXPECT_TRUE(runMode->standbyMode());
  runMode->modeIs(Mode::switchover);
  EXPECT_FALSE(runMode->standbyMode() || runMode->activeMode());
  runMode->modeIs(Mode::active);
  EXPECT_TRUE(runMode->activeMode());
}

TEST(AgentRunMode, ConvertsOnlyTheThreeModes) {
  EXPECT_EQ(AgentRunMode::ModeInstance(2), Mode::active);
  EXPECT_EQ(valueToStrep(AgentRunMode::ModeInstance("switchover")), "'switchover'");
  EXPECT_EQ(stringValue(static_cast<Mode>(7)), "AgentRunMode::Mode(7)");
  EXPECT_THAT([] { AgentRunMode::ModeInstance(3); },
              ThrowsMessage<Zem::RangeError>(StrEq("AgentRunMode::Mode")));
  EXPECT_THAT([] { AgentRunMode::ModeInstance("Active"); },
              ThrowsMessage<Zem::RangeError>(StrEq("Mode")));
}

} // namespace
} // namespace Vigil
