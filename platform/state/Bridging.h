// What the switch's forwarding hardware can do, as the host publishes it.
#pragma once

#include "zem/Entity.h"

namespace Bridging {

class HwCapabilities : public Zem::Entity {
  ZEM_ENTITY(HwCapabilities, Entity);
  using Entity::Entity;

  ZEM_ATTRIBUTE(bool, rfc7130Supported);
};

} // namespace Bridging
