// The operator's settings: intervals, echo, per-link modes, ACLs and debugging.
#pragma once

#include "orbis/EntityManager.h"
#include "vigild/Config.h"

namespace Vigild {

// Touches only what differs from the published settings, so the agent hears of nothing else.
void publishSettings(Orbis::EntityManager& em, Config const& config);

} // namespace Vigild
