// The VRF of each routed interface, as configured and as in effect. The host publishes both.
#pragma once

#include "pelix/IntfId.h"
#include "state/VrfName.h"
#include "zem/Entity.h"

namespace L3::Intf {

class Config : public Zem::Entity {
  ZEM_ENTITY(Config, Entity);
  // Given its VRF at birth, the entry never tells running sessions that they are in the wrong one.
  explicit Config(Pelix::IntfId const& intfId, VrfName const& vrf = VrfName::defaultVrf())
      : intfId_(intfId), vrf_(vrf) {}

  ZEM_CONSTANT(Pelix::IntfId, intfId);
  ZEM_ATTRIBUTE(VrfName, vrf);
};

class ConfigDir : public Zem::Entity {
  ZEM_ENTITY(ConfigDir, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(Pelix::IntfId, Config, intfConfig);
};

class Status : public Zem::Entity {
  ZEM_ENTITY(Status, Entity);
  explicit Status(Pelix::IntfId const& intfId, VrfName const& vrf = {})
      : intfId_(intfId), vrf_(vrf) {}

  ZEM_CONSTANT(Pelix::IntfId, intfId);
  ZEM_ATTRIBUTE(VrfName, vrf); // empty until it is known
};

class StatusDir : public Zem::Entity {
  ZEM_ENTITY(StatusDir, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(Pelix::IntfId, Status, intfStatus);
};

} // namespace L3::Intf
