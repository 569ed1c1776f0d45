// The supervisor cell that this process runs on. State that each supervisor has for itself lies
// under that cell's own path.
#pragma once

#include <string_view>

#include "zem/Types.h"

namespace Cell {

U16 cellId();

// The host says so before it makes an agent. A machine with one supervisor is cell 1.
void cellIdIs(U16 id);

Zem::String8 path(std::string_view relative);

} // namespace Cell
