// Boot, shutdown and switchover each run as a class of named stages. The host starts a stage, and
// every agent that waits for it does its share and reports back.
#pragma once

#include "zem/Entity.h"

namespace Stage {

// One agent's side of a stage class, by stage name.
class AgentConfig : public Zem::Entity {
  ZEM_ENTITY(AgentConfig, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(Zem::String8, bool, awaited);
  ZEM_COLLECTION(Zem::String8, bool, complete);
};

// The stages that the host has started.
class ProgressDir : public Zem::Entity {
  ZEM_ENTITY(ProgressDir, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(Zem::String8, bool, started);
};

// The stages that the host has declared over. One that is started and not over is in progress.
class Status : public Zem::Entity {
  ZEM_ENTITY(Status, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(Zem::String8, bool, finished);
};

} // namespace Stage
