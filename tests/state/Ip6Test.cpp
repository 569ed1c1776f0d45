/*
 * Checks which source address an interface picks for a destination, giving it the same addresses
 * in each possible order.
 */
#include "state/Ip6.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/Parsed.h"

namespace Ip6 {
namespace {

using Testing::parsed;

TEST(Ip6SourceAddress, IsTheNearestOfTheDestinationsScopeInAnyOrderOfArrival) {
  struct Case {
    char const* why;
    std::vector<std::string> addresses;
    char const* dst;
    char const* src;
  };
  // For fd00::105, fd00::104 shares 127 leading bits and fd00::1 only 119. In the subnet case
  // fd00::3 shares more bits than fd00::ff, 127 against 120, but its /128 does not contain the
  // destination. In the tie both share 124 bits, and the lower address wins.
  std::vector<Case> cases{
      {"link-local", {"fe80::1/64", "2001:db8::1/64"}, "fe80::2", "fe80::1"},
      {"global", {"fe80::1/64", "2001:db8::1/64"}, "fd00::2", "2001:db8::1"},
      {"own subnet", {"2001:db8:1::1/64", "2001:db8:2::1/64"}, "2001:db8:2::9", "2001:db8:2::1"},
      {"subnet before shared bits", {"fd00::3/128", "fd00::ff/64"}, "fd00::2", "fd00::ff"},
      {"shared bits", {"fd00::1/64", "fd00::104/64"}, "fd00::105", "fd00::104"},
      {"a tie", {"fd00::2/64", "fd00::3/64"}, "fd00::9", "fd00::2"},
      {"no global one", {"fe80::1/64", "ff02::1/128", "::/0"}, "2001:db8::2", "::"},
      {"no link-local one", {"2001:db8::1/64"}, "fe80::2", "::"},
  };
  for (auto& [why, addresses, dst, src] : cases) {
    // `next_permutation` reports the end on wrapping round to sorted order, so an unsorted start
    // would skip some orders.
    std::ranges::sort(addresses);
    do {
      auto const status = Zem::make<IntfStatus>(Pelix::IntfId("eth1"));
      for (auto const& address : addresses) {
        status->addrIs(parsed<Pelix::Ip6AddrWithMask>(address), true);
      }
      EXPECT_EQ(status->sourceAddressForDestination(parsed<Pelix::Ip6Addr>(dst)).stringValue(), src)
          << why;
    } while (std::ranges::next_permutation(addresses).found);
  }
}

} // namespace
} // namespace Ip6
