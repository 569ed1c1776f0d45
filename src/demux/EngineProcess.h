// Finding the user-space packet engine. The engine outlives the agent, which neither watches nor
// restarts it.
#pragma once

#include "pelix/EngineControl.h"

namespace Vigil {

// The running engine. When there is none it launches one, which blocks for ten seconds; a launch
// that fails is fatal.
Pelix::EngineControl::EngineProcess findOrLaunchEngine();

} // namespace Vigil
