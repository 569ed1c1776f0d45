// The entry point of libVigil.so.0, under a name that a host can look up without mangling it.
#include "agent/Vigil.h"

extern "C" AgentBase::AgentFactory const vigilAgentFactory = &Vigil::agentFactory;
