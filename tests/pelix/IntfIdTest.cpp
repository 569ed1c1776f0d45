#include "pelix/IntfId.h"

#include <gtest/gtest.h>

#include "zem/Error.h"

namespace Pelix {
namespace {

using namespace std::string_view_literals;

// The engine keeps the number across a restart of the agent. "foobar" is a published FNV-1a vector.
TEST(IntfId, NumberDependsOnTheNameAlone) {
  EXPECT_EQ(IntfId("foobar").intfId(), 0x85944171f73967e8u);
  EXPECT_EQ(IntfId().intfId(), 0u);
  EXPECT_EQ(IntfId(""), IntfId());
}

TEST(Names, ThoseThatCouldRedirectAPathOrPassForAnOptionAreUnsafe) {
  for (auto name : {""sv, "."sv, ".."sv, "../red"sv, "a/b"sv, "-n"sv, "red\0x"sv}) {
    EXPECT_FALSE(isSafeName(name)) << name;
    EXPECT_FALSE(isSafeDeviceName(name)) << name;
  }
  for (auto name : {"all"sv, "default"sv}) {
    EXPECT_TRUE(isSafeName(name)) << name;
    EXPECT_FALSE(isSafeDeviceName(name)) << name;
  }
  EXPECT_TRUE(isSafeDeviceName("eth-1.100"));
}

TEST(Names, NamespaceNameHoldsAtMost150Bytes) {
  EXPECT_NO_THROW(NamespaceName(std::string(150, 'n')));
  EXPECT_THROW(NamespaceName(std::string(151, 'n')), Zem::RangeError);
}

} // namespace
} // namespace Pelix
