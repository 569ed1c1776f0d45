/*
 * Floods one kind of log message, then checks the limit and the count of what was dropped.
 */
#include "zem/Log.h"

#include <gmock/gmock.h>

#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace {

using namespace std::chrono_literals;

constexpr Zem::LogMessage portDown{"PORT_DOWN", Zem::Severity::warning, "port %s down: %d", "", ""};

TEST(Log, AFloodIsLimitedAndOwnedUpTo) {
  Testing::ManualClock clock;
  Testing::LogCapture const log;
  for (int i = 0; i < 1000; ++i) {
    // The argument looks like a format itself and must come out unexpanded.
    portDown("%s", i);
  }
  clock.advance(1s);
  portDown("eth1", 7);
  auto const lines = log.lines();
  // Of 1000 messages 200 pass and 800 are counted; the later one makes 201.
  ASSERT_EQ(lines.size(), 201U);
  EXPECT_EQ(lines.front(), "%PORT_DOWN-4: port %s down: 0");
  EXPECT_EQ(lines.back(),
            "%PORT_DOWN-4: port eth1 down: 7 (800 earlier messages of this kind were suppressed)");
}

} // namespace
