#include "pelix/Netlink.h"

#include <gtest/gtest.h>

#include "support/Hex.h"

namespace Pelix {
namespace {

using Testing::fromHex;

// A header of the given length (one byte, in hex) and type.
std::string header(std::string const& length, std::string const& type) {
  return length + "000000" + type + "000000 00000000 00000000";
}

TEST(Netlink, WalkStopsAtTheFirstImpossibleLength) {
  struct Case {
    char const* name;
    std::string datagram;
    std::vector<int> types;
  };
  std::string const first = header("10", "01");
  std::string const last = header("10", "09");
  for (auto const& [name, datagram, types] : {
           Case{"empty", "", {}},
           Case{"padded", header("11", "05") + "aa000000" + last, {5, 9}},
           Case{"last one unpadded", first + header("11", "05") + "aa", {1, 5}},
           Case{"stray bytes", first + "0102030405060708090a", {1}},
           Case{"length 0", first + header("00", "05") + last, {1}},
           Case{"length below a header", first + header("0c", "05") + last, {1}},
           Case{"length beyond the end", first + header("21", "05") + last, {1}},
           Case{"length that wraps", first + "ffffffff 05000000 00000000 00000000", {1}},
       }) {
    auto bytes = fromHex(datagram);
    std::vector<int> seen;
    for (NetlinkMessage const& message : NetlinkMessages(bytes)) {
      seen.push_back(message.type());
    }
    EXPECT_EQ(seen, types) << name;
  }
}

TEST(Netlink, OnlyAWholeErrorMessageHasAnErrorCode) {
  auto errorOf = [](std::string const& hex) {
    return NetlinkMessage::parse(fromHex(hex))->error();
  };
  EXPECT_EQ(errorOf(header("14", "02") + "00000000"), 0);
  EXPECT_EQ(errorOf(header("14", "02") + "eaffffff"), -EINVAL);
  EXPECT_EQ(errorOf(header("10", "02") + "00000000"), std::nullopt);
  EXPECT_EQ(errorOf(header("14", "03") + "00000000"), std::nullopt);
}

} // namespace
} // namespace Pelix
