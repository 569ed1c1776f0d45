// The IPv6 addresses of interfaces, as configured and as in use, which the host publishes; and the
// agent's requests to have IPv6 enabled.
#pragma once

#include "pelix/Address.h"
#include "pelix/IntfId.h"
#include "zem/Entity.h"

namespace Ip6 {

// What an interface's configuration and its status have in common.
class IntfAddresses : public Zem::Entity {
  ZEM_ENTITY(IntfAddresses, Entity);
  explicit IntfAddresses(Pelix::IntfId const& intfId) : intfId_(intfId) {}

  ZEM_CONSTANT(Pelix::IntfId, intfId);
  ZEM_COLLECTION(Pelix::Ip6AddrWithMask, bool, addr);

  // An address of the destination's scope, by preference one in its subnet and then the one that
  // shares most bits with it; :: when there is none. The order of arrival plays no part, so the
  // choice is the same after a restart and on the standby.
  Pelix::Ip6Addr sourceAddressForDestination(Pelix::Ip6Addr const& dst) const;
};

class IntfConfig : public IntfAddresses {
  ZEM_ENTITY(IntfConfig, IntfAddresses);
  using IntfAddresses::IntfAddresses;
};

class Config : public Zem::Entity {
  ZEM_ENTITY(Config, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(Pelix::IntfId, IntfConfig, intf);
};

class IntfStatus : public IntfAddresses {
  ZEM_ENTITY(IntfStatus, IntfAddresses);
  using IntfAddresses::IntfAddresses;

  // The lowest of the link-local addresses; ::/0 when there is none.
  Pelix::Ip6AddrWithMask linkLocalAddrWithMask() const;
};

class Status : public Zem::Entity {
  ZEM_ENTITY(Status, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(Pelix::IntfId, IntfStatus, intf);
};

class Ip6Enable : public Zem::Entity {
  ZEM_ENTITY(Ip6Enable, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(Pelix::IntfId, bool, enable);
};

} // namespace Ip6
