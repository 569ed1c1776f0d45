/*
 * Writes trace messages to trail files in a temporary directory, prints them back as text and
 * checks which survived. The fixture points FASTTRAILDIR there, so a test initializes, traces,
 * then reads through printed. The last test captures stderr instead and needs no trail.
 */
#include "fasttrail/FastTrail.h"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "support/TemporaryDirectory.h"
#include "zem/Error.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("Example");

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr FastTrail::SizeTable smallRings{1, 1, 1, 1, 1, 1, 1, 1, 1, 2};

struct Trail : testing::Test {
  Trail() { setenv("FASTTRAILDIR", directory.path().c_str(), 1); }
  // Runs before the directory member is destroyed, so the trail closes while its directory exists.
  ~Trail() override { FastTrail::close(); }

  std::string printed(std::string const& name) const {
    std::ostringstream out;
    FastTrail::print(directory.path() / name, out);
    return out.str();
  }

  Testing::TemporaryDirectory directory;
};

TEST_F(Trail, DetailWrapsWithoutPushingOutRareEvents) {
  // Only %d is replaced, by the process id; %s and %n stay literal.
  FastTrail::initialize("%s%n-%d.ft", smallRings);
  ZEM_TRACE_CALL(0, " rare {} {}", "event", true);
  for (int i = 0; i < 1000; ++i) {
    // Padding varies from 0 to 299 characters; message 999 gets 999 % 300 = 99, as checked below.
    ZEM_TRACE(9, "detail {};{}", i, std::string(std::size_t(i % 300), 'x'));
  }
  std::string const text = printed("%s%n-" + std::to_string(getpid()) + ".ft");
  EXPECT_THAT(text, HasSubstr("TestBody() rare event 1\n"));
  EXPECT_THAT(text, HasSubstr(" 9 Example detail 999;" + std::string(99, 'x') + "\n"));
  EXPECT_LT(text.find("detail 998;"), text.find("detail 999;"));
  EXPECT_THAT(text, Not(HasSubstr("detail 900;")));
}

TEST_F(Trail, TheRunBeforeIsKeptAndEachAgentOfARunAddsToOneFile) {
  for (int run = 1; run <= 2; ++run) {
    for (int agent = 1; agent <= 3; ++agent) {
      // Without a close in between, a repeated call must keep adding to the same file.
      FastTrail::initialize("Bfd.ft", smallRings);
      ZEM_TRACE(5, "run {} agent {}", run, agent);
    }
    FastTrail::close(); // as the process ends
  }
  EXPECT_THAT(printed("Bfd.ft.1"), HasSubstr("run 1 agent 1\n"));
  std::string const last = printed("Bfd.ft");
  EXPECT_THAT(last, HasSubstr("run 2 agent 1\n"));
  EXPECT_LT(last.find("run 2 agent 1\n"), last.find("run 2 agent 3\n"));
  EXPECT_THAT(last, Not(HasSubstr("run 1")));
}

TEST_F(Trail, AnotherFileIsRefused) {
  std::ofstream(directory.path() / "other") << "FTRAIL01 and nothing more";
  EXPECT_THROW(printed("other"), std::runtime_error);
}

TEST(Trace, OnlyChosenLevelsArePrintedAndEvaluated) {
  int evaluated = 0;
  Zem::traceLevelsIs("Other/9, Exam*/7-8");
  testing::internal::CaptureStderr();
  ZEM_TRACE(8, "on {} {}", ++evaluated, false);
  // Level 9 is outside 7-8 and Other/9 names another facility, so the increment must not run.
  ZEM_TRACE(9, "off {}", ++evaluated);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::EndsWith("8 Example on 1 0\n"));
  EXPECT_EQ(evaluated, 1);
  Zem::traceLevelsIs("");
  EXPECT_THROW(Zem::traceLevelsIs("Example/9-1"), Zem::RangeError);
}

} // namespace
