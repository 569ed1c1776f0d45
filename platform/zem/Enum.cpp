#include "zem/Enum.h"

#include <algorithm>
#include <ostream>

#include "zem/Error.h"
#include "zem/Value.h"

namespace Zem {

EnumNames::EnumNames(std::string_view typeName, std::string_view enumerators)
    : typeName_(typeName) {
  unsigned number = 0;
  for (std::string_view const item : splitList(enumerators)) {
    if (auto const equals = item.find('='); equals != std::string_view::npos) {
      number = static_cast<unsigned>(std::stoul(std::string(item.substr(equals + 1)), nullptr, 0));
    }
    enumerators_.push_back({item.substr(0, item.find_first_of(" =")), number++});
  }
}

EnumNames::Enumerator const* EnumNames::find(unsigned number) const {
  auto const found = std::ranges::find(enumerators_, number, &Enumerator::number);
  return found == enumerators_.end() ? nullptr : &*found;
}

String8 EnumNames::name(unsigned number) const {
  Enumerator const* const found = find(number);
  return found != nullptr ? String8(found->name) : fmt::format("{}({})", typeName_, number);
}

unsigned EnumNames::checked(unsigned number) const {
  if (find(number) == nullptr) {
    throwRangeError(String8(typeName_));
  }
  return number;
}

unsigned EnumNames::checked(std::string_view name) const {
  auto const found = std::ranges::find(enumerators_, name, &Enumerator::name);
  if (found == enumerators_.end()) {
    throwRangeError(String8(typeName_.substr(typeName_.rfind(':') + 1)));
  }
  return found->number;
}

std::ostream& EnumNames::print(std::ostream& stream, unsigned number) const {
  return stream << name(number);
}

} // namespace Zem
