#include "engine/BfdUtils.h"

#include <gtest/gtest.h>

#include "support/Parsed.h"

namespace Vigil {
namespace {

using Bfd::OperSessionType;
using Bfd::SessionType;
using Pelix::IpGenAddr;
using Testing::parsed;

TEST(SessionKind, OnlyANormalPeerFollowsItsInterfacesMode) {
  using enum OperSessionType;
  struct Case {
    SessionType type;
    std::array<OperSessionType, 3> byMode;
    Pelix::UdpPort port;
  };
  for (auto const& [type, byMode, port] : {
           Case{SessionType::normal, {normal, perLinkLag, rfc7130Lag}, 3784},
           Case{SessionType::perLink, {perLinkMicro, perLinkMicro, perLinkMicro}, 3784},
           Case{SessionType::vxlan, {vxlanTunnel, vxlanTunnel, vxlanTunnel}, 3784},
           Case{SessionType::perLinkRfc7130, {rfc7130Micro, rfc7130Micro, rfc7130Micro}, 6784},
       }) {
    for (unsigned mode = 0; mode < byMode.size(); ++mode) {
      EXPECT_EQ(operSessionTypeForPeerType({.type = type}, Bfd::PerlinkModeInstance(mode)),
                byMode[mode]);
    }
    for (Pelix::UdpPort const candidate : {3784, 3785, 6784}) {
      EXPECT_EQ(validateSessionTypeUdpPort(type, candidate), candidate == port) << type;
    }
  }
  EXPECT_EQ(operSessionTypeToMicro(perLinkLag), SessionType::perLink);
  EXPECT_EQ(operSessionTypeToMicro(rfc7130Lag), SessionType::perLinkRfc7130);
}

TEST(DumpPktHex, GroupsTheBytesInWords) {
  auto const pkt = Pelix::Pkt::withCapacity(16);
  EXPECT_EQ(dumpPktHex(pkt), "");
  std::ranges::copy(std::array<U8, 5>{1, 2, 0xAB, 4, 5}, pkt->newSharedHeadData(5).begin());
  EXPECT_EQ(dumpPktHex(pkt), "0102ab04 05");
}

class SourceAddress : public testing::Test {
protected:
  std::string fromStatus(char const* dst) const {
    return sourceAddressForDestination(ipStatus, ip6Status, parsed<IpGenAddr>(dst)).stringValue();
  }

  std::string fromConfig(char const* dst) const {
    return sourceAddressFromConfig(ipConfig, ip6Config, ip6Status, global, neighbor, intfStatus,
                                   parsed<IpGenAddr>(dst))
        .stringValue();
  }

  static constexpr auto v4 = parsed<Pelix::IpAddrWithMask>;
  static constexpr auto v6 = parsed<Pelix::Ip6AddrWithMask>;

  Pelix::IntfId const intf{"po1"};
  Zem::Ptr<Ip::IpIntfStatus> ipStatus = Zem::make<Ip::IpIntfStatus>(intf);
  Zem::Ptr<Ip6::IntfStatus> ip6Status = Zem::make<Ip6::IntfStatus>(intf);
  Zem::Ptr<Ip::IpIntfConfig> ipConfig = Zem::make<Ip::IpIntfConfig>(intf);
  Zem::Ptr<Ip6::IntfConfig> ip6Config = Zem::make<Ip6::IntfConfig>(intf);
  Zem::Ptr<Bfd::ConfigGlobal> global = Zem::make<Bfd::ConfigGlobal>();
  Zem::Ptr<Bfd::NeighborAddrIntfConfig> neighbor = Zem::make<Bfd::NeighborAddrIntfConfig>(intf);
  Zem::Ptr<Interface::IntfStatus> intfStatus = Zem::make<Interface::IntfStatus>(intf);
};

TEST_F(SourceAddress, IsThePrimaryUnlessOnlyASecondarySubnetHoldsThePeer) {
  ipStatus->activeAddrWithMaskIs(v4("10.0.0.9/24"));
  for (auto const* secondary : {"10.0.0.1/24", "10.2.3.1/24", "10.2.0.1/16", "10.1.0.1/24"}) {
    ipStatus->activeSecondaryWithMaskIs(v4(secondary), true);
  }
  EXPECT_EQ(fromStatus("10.0.0.2"), "10.0.0.9");
  EXPECT_EQ(fromStatus("10.1.0.2"), "10.1.0.1");
  EXPECT_EQ(fromStatus("10.2.3.4"), "10.2.0.1"); // the lower of two, though it came later
  EXPECT_EQ(fromStatus("192.168.1.1"), "10.0.0.9");
}

TEST_F(SourceAddress, IsZeroOfThePeersFamilyWithoutAUsableOne) {
  ipStatus->activeSecondaryWithMaskIs(v4("10.0.0.1/24"), true);
  for (auto const* unusable : {"::/0", "ff02::1/128", "ff05::2/128"}) {
    ip6Status->addrIs(v6(unusable), true);
  }
  EXPECT_FALSE(validV6Addr(ip6Status));
  EXPECT_EQ(fromStatus("10.0.0.2"), "0.0.0.0");
  EXPECT_EQ(fromStatus("fd00::2"), "::");
  ip6Status->addrIs(v6("fd00::1/64"), true);
  EXPECT_EQ(fromStatus("fd00::2"), "fd00::1");

  ipStatus = nullptr;
  ip6Status = nullptr;
  EXPECT_EQ(fromStatus("10.0.0.2"), "0.0.0.0");
  EXPECT_EQ(fromStatus("fd00::2"), "::");
}

TEST_F(SourceAddress, FromConfigIsTheInterfacesIfRoutedAndElseTheGlobalOneForItsNeighbour) {
  ipConfig->addrWithMaskIs(v4("10.0.0.1/24"));
  ipConfig->secondaryWithMaskIs(v4("10.1.0.1/24"), true);
  ip6Config->addrIs(v6("fd00::1/64"), true);
  ip6Status->addrIs(v6("fe80::1/64"), true);
  global->localAddrV4Is(parsed<IpGenAddr>("192.0.2.1"));
  global->localAddrV6Is(parsed<IpGenAddr>("2001:db8::1"));
  neighbor->neighborAddrV4Is(parsed<IpGenAddr>("10.1.0.2"));
  neighbor->neighborAddrV6Is(parsed<IpGenAddr>("fd00::2"));

  struct Case {
    char const* dst;
    char const* routed;
    char const* bridged;
  };
  for (auto const& [dst, routed, bridged] : {
           Case{"10.1.0.2", "10.1.0.1", "192.0.2.1"},
           Case{"172.16.0.2", "10.0.0.1", ""},
           Case{"fd00::2", "fd00::1", "2001:db8::1"},
           Case{"fe80::2", "fe80::1", ""},
       }) {
    intfStatus->forwardingModelIs(Interface::ForwardingModel::routed);
    EXPECT_EQ(fromConfig(dst), routed);
    intfStatus->forwardingModelIs(Interface::ForwardingModel::bridged);
    EXPECT_EQ(fromConfig(dst), bridged);
  }

  // A routed interface without addresses does not fall back on the global one.
  intfStatus->forwardingModelIs(Interface::ForwardingModel::routed);
  ipConfig = nullptr;
  ip6Config = nullptr;
  ip6Status = nullptr;
  for (auto const* dst : {"10.1.0.2", "fd00::2", "fe80::2"}) {
    EXPECT_EQ(fromConfig(dst), "");
  }
  intfStatus = nullptr;
  EXPECT_EQ(fromConfig("10.1.0.2"), "192.0.2.1");
  neighbor = nullptr;
  EXPECT_EQ(fromConfig("10.1.0.2"), "");
}

} // namespace
} // namespace Vigil
