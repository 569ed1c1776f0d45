#include "orbis/Cell.h"

#include <fmt/core.h>

namespace Cell {
namespace {

U16 ownId = 1;

} // namespace

U16 cellId() {
  return ownId;
}

void cellIdIs(U16 id) {
  ownId = id;
}

Zem::String8 path(std::string_view relative) {
  return fmt::format("cell/{}/{}", ownId, relative);
}

} // namespace Cell
