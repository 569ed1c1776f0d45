// What vigild needs of the machine, and where it finds the rest of Vigil. Each throws with a text
// for the user.
#pragma once

#include <filesystem>

#include "agentbase/CAgent.h"

namespace Vigild {

void requirePrivileges();

// Beside this program.
std::filesystem::path engineProgram();

// From the agent's library, which lies beside the platform's and stays loaded.
AgentBase::AgentFactory loadAgentFactory();

} // namespace Vigild
