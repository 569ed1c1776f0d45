// The IPv4 addresses of interfaces, as configured and as in use, and the VRFs of the switch. The
// host publishes them.
#pragma once

#include "pelix/Address.h"
#include "pelix/IntfId.h"
#include "state/VrfName.h"
#include "zem/Entity.h"
#include "zem/Enum.h"

namespace Ip {

class IpIntfConfig : public Zem::Entity {
  ZEM_ENTITY(IpIntfConfig, Entity);
  explicit IpIntfConfig(Pelix::IntfId const& intfId) : intfId_(intfId) {}

  ZEM_CONSTANT(Pelix::IntfId, intfId);
  ZEM_ATTRIBUTE(Pelix::IpAddrWithMask, addrWithMask);
  ZEM_COLLECTION(Pelix::IpAddrWithMask, bool, secondaryWithMask);
};

class Config : public Zem::Entity {
  ZEM_ENTITY(Config, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(Pelix::IntfId, IpIntfConfig, ipIntfConfig);
};

class IpIntfStatus : public Zem::Entity {
  ZEM_ENTITY(IpIntfStatus, Entity);
  explicit IpIntfStatus(Pelix::IntfId const& intfId) : intfId_(intfId) {}

  ZEM_CONSTANT(Pelix::IntfId, intfId);
  ZEM_ATTRIBUTE(Pelix::IpAddrWithMask, activeAddrWithMask); // 0.0.0.0/0 when there is none
  ZEM_COLLECTION(Pelix::IpAddrWithMask, bool, activeSecondaryWithMask);
};

class Status : public Zem::Entity {
  ZEM_ENTITY(Status, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(Pelix::IntfId, IpIntfStatus, ipIntfStatus);
};

ZEM_ENUM(VrfState, U32, initializing, active, deleting);

// A VRF on this supervisor. Its namespace has to be set before it becomes active.
class VrfStatusLocal : public Zem::Entity {
  ZEM_ENTITY(VrfStatusLocal, Entity);
  explicit VrfStatusLocal(L3::VrfName const& vrfName) : vrfName_(vrfName) {}

  ZEM_CONSTANT(L3::VrfName, vrfName);
  ZEM_ATTRIBUTE(VrfState, state);
  ZEM_ATTRIBUTE(Pelix::NamespaceName, networkNamespace);
};

class AllVrfStatusLocal : public Zem::Entity {
  ZEM_ENTITY(AllVrfStatusLocal, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(L3::VrfName, VrfStatusLocal, vrf);
};

// The VRFs that exist on the switch as a whole.
class AllVrfStatusGlobal : public Zem::Entity {
  ZEM_ENTITY(AllVrfStatusGlobal, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(L3::VrfName, bool, vrf);
};

} // namespace Ip
