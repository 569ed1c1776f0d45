#include "engine/AgentRunMode.h"

namespace Vigil {

Zem::Ptr<AgentRunMode> agentRunModeFactory(Zem::Name const& name) {
  return Zem::make<AgentRunMode>(name);
}

} // namespace Vigil
