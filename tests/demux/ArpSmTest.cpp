/*
 * Drives the machine from arpSmFactory by editing plain entities, without a simulated switch.
 * Interface modes and configured peers go in, and the next hops to be watched are read back from
 * the third entity. No clock runs, so a change has to show by the time its setter returns, and the
 * machine reacts only while the test holds its pointer.
 */
#include "demux/ArpSm.h"

#include <gmock/gmock.h>

namespace Vigil {
namespace {

using Bfd::PerlinkMode;
using Pelix::IntfId;
using testing::ElementsAre;
using testing::IsEmpty;

Bfd::Peer peer(char const* ip, char const* intf, char const* vrf = "red") {
  return {*Pelix::IpGenAddr::parse(ip), L3::VrfName(vrf), IntfId(intf)};
}

struct ArpMonitor : testing::Test {
  Zem::Ptr<ArpSm> start() { return arpSmFactory(L3::VrfName("red"), statusIntf, config, input); }

  std::vector<std::string> monitored() const {
    std::vector<std::string> entries;
    for (auto const& [entry, wanted] : input->nextHop()) {
      entries.push_back(fmt::format("{} {}", entry.addr, entry.intfId));
    }
    return entries;
  }

  Zem::Ptr<Bfd::StatusIntf> statusIntf = Zem::make<Bfd::StatusIntf>();
  Zem::Ptr<Bfd::ConfigPeer> config = Zem::make<Bfd::ConfigPeer>();
  Zem::Ptr<ArpSm::NexthopStatus> input = Zem::make<ArpSm::NexthopStatus>();
};

TEST_F(ArpMonitor, FollowsThePeersOfPerLinkInterfacesInItsVrf) {
  auto const monitor = start();
  statusIntf->perLinkIs(IntfId("po1"), PerlinkMode::perLink);
  // One of the four passes: po2 is not per-link yet, the third peer has no interface and the
  // fourth is in another VRF.
  for (auto const& each : {peer("10.0.1.2", "po1"), peer("10.0.2.2", "po2"), peer("10.0.3.2", ""),
                           peer("10.0.4.2", "po1", "blue")}) {
    config->peerConfigIs(each);
  }
  EXPECT_THAT(monitored(), ElementsAre("10.0.1.2 po1"));

  statusIntf->perLinkIs(IntfId("po2"), PerlinkMode::rfc7130);
  EXPECT_THAT(monitored(), ElementsAre("10.0.1.2 po1", "10.0.2.2 po2"));
  statusIntf->perLinkDel(IntfId("po1"));
  EXPECT_THAT(monitored(), ElementsAre("10.0.2.2 po2"));
  config->peerConfigDel(peer("10.0.2.2", "po2"));
  EXPECT_THAT(monitored(), IsEmpty());
}

TEST_F(ArpMonitor, SharedNextHopGoesWithItsLastPeer) {
  auto const monitor = start();
  statusIntf->perLinkIs(IntfId("po1"), PerlinkMode::perLink);
  Bfd::Peer const first = peer("10.0.1.2", "po1");
  Bfd::Peer second = first;
  // The peers differ in type alone, so two configuration entries share one next hop.
  second.type = Bfd::SessionType::vxlan;
  config->peerConfigIs(first);
  config->peerConfigIs(second);

  config->peerConfigDel(first);
  EXPECT_THAT(monitored(), ElementsAre("10.0.1.2 po1"));
  config->peerConfigDel(second);
  EXPECT_THAT(monitored(), IsEmpty());
}

TEST_F(ArpMonitor, ReplacesWhatItFindsAndLeavesNothing) {
  // No peer asks for this entry, so the start has to remove it.
  input->nextHopIs({*Pelix::IpGenAddr::parse("10.9.9.9"), IntfId("po9")}, true);
  statusIntf->perLinkIs(IntfId("po1"), PerlinkMode::rfc7130);
  config->peerConfigIs(peer("2001:db8::2", "po1"));

  auto monitor = start();
  EXPECT_THAT(monitored(), ElementsAre("2001:db8::2 po1"));
  // Letting go of the machine must withdraw its next hops, not just end the updates.
  monitor = nullptr;
  EXPECT_THAT(monitored(), IsEmpty());
}

} // namespace
} // namespace Vigil
