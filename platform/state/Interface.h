// The switch's interfaces, as the host publishes them. An interface has one name on the whole
// switch; the kernel device behind it has a name and an index only within its namespace.
#pragma once

#include "pelix/Address.h"
#include "pelix/IntfId.h"
#include "zem/Entity.h"
#include "zem/Enum.h"

namespace Interface {

ZEM_ENUM(IntfOperStatus, U8, unknown, up, down);

// Only a routed interface has addresses of its own and may be in a VRF other than the default.
ZEM_ENUM(ForwardingModel, U8, bridged = 1, unknown = 4, routed = 5);

class IntfStatus : public Zem::Entity {
  ZEM_ENTITY(IntfStatus, Entity);
  explicit IntfStatus(Pelix::IntfId const& intfId) : intfId_(intfId) {}

  ZEM_CONSTANT(Pelix::IntfId, intfId);
  ZEM_ATTRIBUTE(IntfOperStatus, operStatus);
  ZEM_ATTRIBUTE(ForwardingModel, forwardingModel, ForwardingModel::unknown);
};

class AllIntfStatusDir : public Zem::Entity {
  ZEM_ENTITY(AllIntfStatusDir, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(Pelix::IntfId, IntfStatus, intfStatus);
};

// Where this supervisor's kernel has the device of an interface.
struct IntfStatusLocal {
  Pelix::NamespaceName netNsName;
  Zem::String8 deviceName;
  ZEM_FIELDS(IntfStatusLocal, netNsName, deviceName);
};

class AllIntfStatusLocalDir : public Zem::Entity {
  ZEM_ENTITY(AllIntfStatusLocalDir, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(Pelix::IntfId, IntfStatusLocal, intfStatusLocal);
};

class EthIntfStatus : public Zem::Entity {
  ZEM_ENTITY(EthIntfStatus, Entity);
  explicit EthIntfStatus(Pelix::IntfId const& intfId) : intfId_(intfId) {}

  ZEM_CONSTANT(Pelix::IntfId, intfId);
  ZEM_ATTRIBUTE(Pelix::EthAddr, addr);
};

// Every interface that has a MAC address, aggregates included.
class EthIntfStatusDir : public Zem::Entity {
  ZEM_ENTITY(EthIntfStatusDir, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(Pelix::IntfId, EthIntfStatus, intfStatus);
};

// The physical ports of this switch. Only they can run member sessions.
class AllEthPhyIntfStatusDir : public Zem::Entity {
  ZEM_ENTITY(AllEthPhyIntfStatusDir, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(Pelix::IntfId, bool, intfStatus);
};

// The interfaces whose devices exist in one namespace. A NetNsIntfStatusManager fills it.
class DeviceIntfStatusDir : public Zem::Entity {
  ZEM_ENTITY(DeviceIntfStatusDir, Entity);
  using Entity::Entity;

  // A missing entry reads as one without a status and with index 0.
  struct IntfStatusAndDeviceName {
    Zem::Ptr<IntfStatus const> intfStatus;
    Zem::String8 deviceName;
    U32 ifIndex = 0;

    bool operator==(IntfStatusAndDeviceName const&) const = default;
  };

  ZEM_COLLECTION(Pelix::IntfId, IntfStatusAndDeviceName, intfStatusAndDeviceName);
  ZEM_COLLECTION(U32, IntfStatusAndDeviceName, intfStatusByIfIndex);
};

} // namespace Interface
