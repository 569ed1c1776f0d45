/*
 * Splits at commas into views of the caller's text, which must outlive them; "a , b,,c" gives a, b
 * and c, without blanks or empty items.
 */
#include "zem/Value.h"

#include <algorithm>

namespace Zem {

std::vector<std::string_view> splitList(std::string_view list) {
  std::vector<std::string_view> items;
  for (std::size_t start = list.find_first_not_of(", "); start != std::string_view::npos;
       start = list.find_first_not_of(", ", start)) {
    std::size_t const end = std::min(list.find(',', start), list.size());
    items.push_back(list.substr(start, list.find_last_not_of(' ', end - 1) + 1 - start));
    start = end;
  }
  return items;
}

} // namespace Zem
