// Service ACLs: which datagrams may reach a service such as BFD. The host publishes the lists and
// where they apply; the service's ServiceAclFilterSm evaluates them and keeps the status.
#pragma once

#include <vector>

#include "pelix/Address.h"
#include "state/VrfName.h"
#include "zem/Entity.h"
#include "zem/Enum.h"

namespace Acl {

ZEM_ENUM(AclType, U8, ip, ipv6);
ZEM_ENUM(Action, U8, deny, permit);

inline AclType aclTypeOf(Pelix::IpGenAddr const& addr) {
  return addr.isV6() ? AclType::ipv6 : AclType::ip;
}

struct AclTypeAndVrfName {
  AclType aclType = AclType::ip;
  L3::VrfName vrfName;
  ZEM_FIELDS(AclTypeAndVrfName, aclType, vrfName);
};

// Both ends are included. The default holds every value.
struct Range {
  U16 first = 0;
  U16 last = 0xFFFF;
  ZEM_FIELDS(Range, first, last);

  bool contains(U16 value) const { return first <= value && value <= last; }
};

// Matches a datagram that meets every condition. A condition left at its default is always met.
struct Rule {
  Action action = Action::deny;
  std::optional<Pelix::IpGenPrefix> source;
  std::optional<Pelix::IpGenPrefix> destination;
  Range sourcePort;
  Range destinationPort;
  Range ttl;
  Range tos;

  bool operator==(Rule const&) const = default;
};

// The first rule that matches decides, and a datagram that matches none is denied. A list is
// replaced whole, so that no session is ever judged by half an edit.
using AccessList = std::vector<Rule>;

class Config : public Zem::Entity {
  ZEM_ENTITY(Config, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(Zem::Name, AccessList, acl);
};

// The name of the list that guards one service, for each address family and VRF.
class ServiceAclTypeVrfMap : public Zem::Entity {
  ZEM_ENTITY(ServiceAclTypeVrfMap, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(AclTypeAndVrfName, Zem::Name, aclName);
};

class StatusService : public Zem::Entity {
  ZEM_ENTITY(StatusService, Entity);
  using Entity::Entity;

  // There is an entry wherever a list applies, and it changes whenever that list does.
  ZEM_COLLECTION(AclTypeAndVrfName, U32, aclVersion);
};

} // namespace Acl
