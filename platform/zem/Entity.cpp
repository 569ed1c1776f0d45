/*
 * Refuses to reuse a name with a different entity as parameter; the test is by address, so two
 * entities with equal contents still clash.
 */
#include "zem/Entity.h"

#include <fmt/format.h>

namespace Zem {

void requireSameInput(std::string_view parameter, Entity const& given, Entity const& current) {
  if (&given != &current) {
    throwNameInUseException(fmt::format(
        "Reinstantiating the pointer interface where constructor parameter attribute {} has a "
        "different value of {}@{} than the current value of {}@{} not allowed",
        parameter, given.name(), fmt::ptr(&given), current.name(), fmt::ptr(&current)));
  }
}

} // namespace Zem
