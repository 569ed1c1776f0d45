/*
 * Checks the verdicts of the filter that applies access lists to a service's datagrams, and the
 * versions it publishes. Lists are stored by name in `config`, `serviceMap` says which name
 * applies to a family and VRF, and the filter joins the two and reports in `status`. The tests
 * change these inputs, before `start` or while the filter runs, and ask `permits` for the outcome.
 */
#include "state/ServiceAclFilterSm.h"

#include <gmock/gmock.h>

#include "support/Parsed.h"

namespace Acl {
namespace {

using testing::ElementsAre;
using Testing::parsed;

// The defaults satisfy the permit rule of the first test, so a test names only the fields in which
// its datagram differs.
struct Datagram {
  char const* source = "10.0.0.2";
  char const* destination = "10.0.0.1";
  U16 sourcePort = 49152;
  U16 destinationPort = 3784;
  U8 ttl = 255;
  U8 tos = 0xC0;
  char const* vrf = "red";
};

Pelix::IpGenPrefix prefix(char const* text) {
  return parsed<Pelix::IpGenPrefix>(text);
}

class ServiceAclFilter : public testing::Test {
protected:
  ServiceAclFilter() { serviceMap->aclNameIs(red4, "peers"); }

  // Kept out of the constructor so that a test can first set up lists, or a status left over, for
  // the filter to find.
  void start() { filter = Zem::make<ServiceAclFilterSm>("bfd", config, serviceMap, status); }

  bool permits(Datagram const& d) const {
    return filter->matchesDgram(L3::VrfName(d.vrf), parsed<Pelix::IpGenAddr>(d.source),
                                parsed<Pelix::IpGenAddr>(d.destination), d.sourcePort,
                                d.destinationPort, d.ttl, d.tos, Pelix::IpProto::udp, 1);
  }

  AclTypeAndVrfName const red4{AclType::ip, L3::VrfName("red")};
  AclTypeAndVrfName const red6{AclType::ipv6, L3::VrfName("red")};
  Zem::Ptr<Config> config = Zem::make<Config>();
  Zem::Ptr<ServiceAclTypeVrfMap> serviceMap = Zem::make<ServiceAclTypeVrfMap>();
  Zem::Ptr<StatusService> status = Zem::make<StatusService>();
  Zem::Ptr<ServiceAclFilterSm> filter;
};

TEST_F(ServiceAclFilter, FirstRuleThatMatchesEveryFieldDecidesAndNoneDenies) {
  config->aclIs("peers", {{.action = Action::deny, .source = prefix("10.0.0.66/32")},
                          {.action = Action::permit,
                           .source = prefix("10.0.0.0/25"),
                           .destination = prefix("10.0.0.1/32"),
                           .sourcePort = {49152, 65535},
                           .destinationPort = {3784, 3785},
                           .ttl = {255, 255},
                           .tos = {0xC0, 0xC3}}});
  start();
  EXPECT_TRUE(permits({}));
  EXPECT_TRUE(permits({.source = "10.0.0.127", .sourcePort = 65535, .destinationPort = 3785}));
  EXPECT_FALSE(permits({.source = "10.0.0.66"}));
  EXPECT_FALSE(permits({.source = "10.0.0.128"}));
  EXPECT_FALSE(permits({.destination = "10.0.0.3"}));
  EXPECT_FALSE(permits({.sourcePort = 49151}));
  EXPECT_FALSE(permits({.destinationPort = 3786}));
  EXPECT_FALSE(permits({.ttl = 254}));
  EXPECT_FALSE(permits({.tos = 0}));
}

TEST_F(ServiceAclFilter, AListGuardsOnlyItsOwnFamilyAndVrf) {
  Datagram const v6{.source = "fe80::2", .destination = "fe80::1"};
  config->aclIs("peers", {});
  start();
  // An applied list without rules denies everything, whereas a VRF or family with no list lets
  // everything through.
  EXPECT_FALSE(permits({}));
  EXPECT_TRUE(permits({.vrf = "blue"}));
  EXPECT_TRUE(permits(v6));
  EXPECT_FALSE(filter->isAclApplied(AclType::ipv6, red6.vrfName));

  serviceMap->aclNameIs(red6, "peers");
  config->aclIs("peers", {{.action = Action::permit, .source = prefix("0.0.0.0/0")}});
  EXPECT_TRUE(permits({}));
  // The IPv4 prefix of length 0 matches no IPv6 source, so the list now applied to IPv6 has no
  // rule that permits this datagram.
  EXPECT_FALSE(permits(v6));
}

TEST_F(ServiceAclFilter, StatusAnnouncesEachChangeOnceItIsInForce) {
  status->aclVersionIs(red6, 7); // left by an earlier process
  config->aclIs("peers", {});
  start();
  EXPECT_TRUE(status->aclVersion().contains(red4));
  // No list is mapped to `red6`, so starting the filter must clear the version found there.
  EXPECT_FALSE(status->aclVersion().contains(red6));

  std::vector<bool> verdicts;
  // The verdict is taken inside the notification, so the new rules must be in force before the
  // version is published.
  Zem::Listener const listener(status, StatusService::aclVersionAttr,
                               [&] { verdicts.push_back(permits({})); });
  config->aclIs("peers", {{.action = Action::permit}});
  config->aclIs("others", {}); // applies nowhere yet
  serviceMap->aclNameIs(red4, "others");
  // The map still names "others", but a name without a list behind it filters nothing: the last
  // verdict is true and the version goes. The three verdicts come from the new rule, the switch to
  // the empty list and this deletion.
  config->aclDel("others");
  EXPECT_THAT(verdicts, ElementsAre(true, false, true));
  EXPECT_TRUE(status->aclVersion().empty());
}

} // namespace
} // namespace Acl
