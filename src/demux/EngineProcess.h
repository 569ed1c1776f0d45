// Finding the user-space packet engine, whose process id is its netlink port. The engine outlives
// the agent, which neither watches nor restarts it.
#pragma once

#include "zem/Types.h"

namespace Vigil {

// The process id of the running engine. When there is none it launches one, which blocks for ten
// seconds; a launch that fails is fatal.
U32 findOrLaunchEngine();

// Kills the engine of that process id, unless another program has the id by now.
bool endEngineProcess(U32 pid);

} // namespace Vigil
