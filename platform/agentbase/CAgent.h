// The base of an agent: what the host gives it, and the hooks through which the host drives it.
// The host gets an agent from its library's factory, and owns it.
#pragma once

#include "orbis/Mount.h"
#include "state/Redundancy.h"

namespace AgentBase {

class CAgent : public Zem::Entity, public Orbis::Mounter {
public:
  using Entity::Entity;

  // Runs doInit; doMountsComplete follows on the next turn of the loop. The host fills the inputs,
  // the redundancy status among them, beforehand.
  void start(Zem::Ptr<Orbis::EntityManager> const& em);

  // For each stage that the agent waits for, when the host starts it.
  virtual void doStage(Zem::String8 const& stageClass, Zem::String8 const& stage) = 0;

protected:
  virtual void doInit() = 0;

  Zem::Ptr<Orbis::EntityManager> const& entityManager() const { return entityManager_; }
  U16 cellId() const { return cellId_; }
  Zem::Ptr<Redundancy::RedundancyStatus> const& redundancyStatus() const {
    return redundancyStatus_;
  }
  Zem::Ptr<Redundancy::Agent::RedundancyStatusManager> const& redundancyStatusMgr() const {
    return redundancyStatusMgr_;
  }

private:
  Zem::Ptr<Orbis::EntityManager> entityManager_;
  U16 cellId_ = 0;
  Zem::Ptr<Redundancy::RedundancyStatus> redundancyStatus_;
  Zem::Ptr<Redundancy::Agent::RedundancyStatusManager> redundancyStatusMgr_;
};

// This cell's redundancy status, which the host writes and its agents read.
Zem::Ptr<Redundancy::RedundancyStatus> redundancyStatusOf(Orbis::EntityManager& em);

// An agent's library exports a variable of this type, with C linkage, under the name below.
using AgentFactory = Zem::Ptr<CAgent> (*)(Zem::Name const& name);
constexpr char const* agentFactorySymbol = "vigilAgentFactory";

} // namespace AgentBase
