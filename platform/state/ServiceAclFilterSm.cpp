/*
 * Judges a datagram by finding the ACL name assigned to its address type and VRF, then that name's
 * rules, afresh on each call. Beside this it keeps a version for each assignment that resolves to
 * a list. Changes to lists and to assignments both end in handleAssignment, which raises or
 * deletes the version.
 */
#include "state/ServiceAclFilterSm.h"

#include <algorithm>

namespace Acl {
namespace {

// A rule without a prefix matches any address.
bool within(std::optional<Pelix::IpGenPrefix> const& prefix, Pelix::IpGenAddr const& addr) {
  return !prefix || prefix->contains(addr);
}

} // namespace

ServiceAclFilterSm::ServiceAclFilterSm(Zem::Name name, Zem::Ptr<Config const> const& config,
                                       Zem::Ptr<ServiceAclTypeVrfMap const> const& serviceMap,
                                       Zem::Ptr<StatusService> status)
    : name_(std::move(name)), config_(this, config), serviceMap_(this, serviceMap),
      status_(std::move(status)) {
  ZEM_ASSERT(config_ && serviceMap_ && status_);
  status_->aclVersionDelAll(); // what an earlier process left
  for (auto const& assignment : serviceMap_->aclName()) {
    handleAssignment(assignment.first);
  }
}

bool ServiceAclFilterSm::isAclApplied(AclType aclType, L3::VrfName const& vrf) const {
  return appliedAcl({aclType, vrf}) != nullptr;
}

bool ServiceAclFilterSm::matchesDgram(L3::VrfName const& vrf, Pelix::IpGenAddr const& source,
                                      Pelix::IpGenAddr const& destination, U16 sourcePort,
                                      U16 destinationPort, U8 ttl, U8 tos,
                                      Pelix::IpProto /*protocol*/, U32 /*ifIndex*/) const {
  AccessList const* const rules = appliedAcl({aclTypeOf(source), vrf});
  if (rules == nullptr) {
    // With no ACL applied, everything is permitted.
    return true;
  }
  auto const match = std::ranges::find_if(*rules, [&](Rule const& rule) {
    return within(rule.source, source) && within(rule.destination, destination) &&
           rule.sourcePort.contains(sourcePort) && rule.destinationPort.contains(destinationPort) &&
           rule.ttl.contains(ttl) && rule.tos.contains(tos);
  });
  // The first matching rule decides: a permit for port 22 ahead of a general deny lets port 22
  // through. A datagram that matches no rule is refused, so an applied but empty list refuses all.
  return match != rules->end() && match->action == Action::permit;
}

AccessList const* ServiceAclFilterSm::appliedAcl(AclTypeAndVrfName const& key) const {
  // Null covers both a missing assignment and an assigned name that has no list.
  Zem::Name const* const aclName = serviceMap_->aclName().find(key);
  return aclName != nullptr ? config_->acl().find(*aclName) : nullptr;
}

void ServiceAclFilterSm::ZemConfig::react(Change const& change) {
  change.on(Config::aclAttr, &Self::handleAcl);
}

void ServiceAclFilterSm::ZemServiceMap::react(Change const& change) {
  change.on(ServiceAclTypeVrfMap::aclNameAttr, &Self::handleAssignment);
}

void ServiceAclFilterSm::handleAcl(Zem::Name const& aclName) {
  // Several keys may share one list, so the walk doesn't stop at the first hit.
  for (auto const& [key, assigned] : serviceMap_->aclName()) {
    if (assigned == aclName) {
      handleAssignment(key);
    }
  }
}

void ServiceAclFilterSm::handleAssignment(AclTypeAndVrfName const& key) {
  if (appliedAcl(key) != nullptr) {
    // Going from 4 to 5, say, makes a changed list visible although its key and name are the same.
    status_->aclVersionIs(key, status_->aclVersion(key) + 1);
  } else {
    status_->aclVersionDel(key);
  }
}

} // namespace Acl
