// What must hold of a switch once it has had time to settle. Each reports to the running test.
#pragma once

#include "sim/Network.h"

namespace Sim {

// Sessions, their states and intervals, the engines' entries, the mirror and the routes are all
// what the two configurations call for, and there are no others.
void expectAgreement(Network const& network, Side side);

std::vector<U32> discriminatorsInUse(Switch const& here);
void expectNothingLeft(Switch const& here, std::vector<U32> const& formerDiscriminators);
void expectNoDiscriminators(Switch const& here);

} // namespace Sim
