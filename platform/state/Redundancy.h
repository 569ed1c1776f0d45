// The role of this supervisor in a chassis that has two, as the host publishes it.
#pragma once

#include "zem/Entity.h"
#include "zem/Enum.h"

namespace Redundancy {

// Under any protocol but `switchover` a supervisor simply runs active.
ZEM_ENUM(Protocol, U8, simplex, switchover = 3);
ZEM_ENUM(Mode, U8, unknown, standby = 3, switchingOver = 4, active = 5);

class RedundancyStatus : public Zem::Entity {
  ZEM_ENTITY(RedundancyStatus, Entity);
  using Entity::Entity;

  ZEM_ATTRIBUTE(Protocol, protocol);
  ZEM_ATTRIBUTE(Mode, mode);
  ZEM_COLLECTION(Zem::String8, bool, switchoverStage); // true once the stage is done
};

namespace Agent {

// The agent framework's handle on redundancy, which an agent only holds.
class RedundancyStatusManager : public Zem::Entity {
  ZEM_ENTITY(RedundancyStatusManager, Entity);
  using Entity::Entity;
};

} // namespace Agent
} // namespace Redundancy
