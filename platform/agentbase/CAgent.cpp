#include "agentbase/CAgent.h"

#include "orbis/Cell.h"

namespace AgentBase {

Zem::Ptr<Redundancy::RedundancyStatus> redundancyStatusOf(Orbis::EntityManager& em) {
  return em.entityIs<Redundancy::RedundancyStatus>(Cell::path("redundancy/status"));
}

void CAgent::start(Zem::Ptr<Orbis::EntityManager> const& em) {
  entityManager_ = em;
  cellId_ = Cell::cellId();
  redundancyStatus_ = redundancyStatusOf(*em);
  redundancyStatusMgr_ = Zem::make<Redundancy::Agent::RedundancyStatusManager>();
  doInit();
}

} // namespace AgentBase
