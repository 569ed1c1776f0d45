#include "pelix/Address.h"

#include <gtest/gtest.h>

#include "zem/Error.h"

namespace Pelix {
namespace {

using namespace std::string_view_literals;

IpGenAddr ip(std::string_view text) {
  return IpGenAddr::parse(text).value();
}

TEST(Address, TextSurvivesARoundTrip) {
  for (auto const* text : {"", "0.0.0.0", "10.0.200.255", "::", "fe80::1", "2001:db8:0:1::2"}) {
    EXPECT_EQ(ip(text).stringValue(), text);
  }
  for (auto const* text : {"10.0.0.1/24", "0.0.0.0/0", "2001:db8::1/128"}) {
    EXPECT_EQ(IpGenAddrWithMask::parse(text).value().stringValue(), text);
  }
  EXPECT_EQ(EthAddr::parse("01:00:5E:90:00:0a").value().stringValue(), "01:00:5e:90:00:0a");
}

TEST(Address, MalformedTextIsRefused) {
  for (auto text : {"10.0.0"sv, "10.0.0.256"sv, "10.0.0.1 "sv, "10.0.0.1\0x"sv, "fe80::1%eth0"sv}) {
    EXPECT_FALSE(IpGenAddr::parse(text)) << text;
  }
  for (auto const* text : {"10.0.0.1", "10.0.0.1/", "10.0.0.1/33", "::/129", "::/-1", "::/256"}) {
    EXPECT_FALSE(IpGenAddrWithMask::parse(text)) << text;
  }
  for (auto const* text : {"", "01:00:5e:90:00", "01-00-5e-90-00-01", "01:00:5e:90:00:0g"}) {
    EXPECT_FALSE(EthAddr::parse(text)) << text;
  }
  EXPECT_THROW(IpAddrWithMask(IpAddr(), 33), Zem::RangeError);
}

TEST(Address, FamiliesStayApart) {
  EXPECT_NE(ip("0.0.0.0"), ip("::"));
  EXPECT_NE(ip("0.0.0.0"), IpGenAddr());
  EXPECT_NE(ip("10.0.0.1"), ip("a00:1::"));
  EXPECT_TRUE(ip("10.0.0.1").v6Addr().isZero());
  EXPECT_TRUE(ip("a00:1::").v4Addr().isZero());
  EXPECT_FALSE(ip("254.128.0.1").isLinkLocal());
  EXPECT_TRUE(ip("febf::1").isLinkLocal());
  EXPECT_LT(ip("9.0.0.2"), ip("10.0.0.1"));
  EXPECT_LT(ip("255.0.0.0"), ip("::1"));
}

TEST(Address, PrefixContainsWhatSharesItsLeadingBits) {
  struct Case {
    char const* prefix;
    char const* address;
    bool contained;
  };
  for (auto [prefix, address, contained] : {
           Case{"10.0.0.1/0", "192.0.2.1", true},
           Case{"10.0.0.1/0", "::1", false},
           Case{"10.0.0.1/23", "10.0.1.255", true},
           Case{"10.0.0.1/23", "10.0.2.0", false},
           Case{"10.0.0.1/32", "10.0.0.1", true},
           Case{"10.0.0.1/32", "10.0.0.0", false},
           Case{"2001:db8::/127", "2001:db8::1", true},
           Case{"2001:db8::/127", "2001:db8::2", false},
       }) {
    EXPECT_EQ(IpGenPrefix::parse(prefix).value().contains(ip(address)), contained)
        << prefix << ' ' << address;
  }
}

} // namespace
} // namespace Pelix
