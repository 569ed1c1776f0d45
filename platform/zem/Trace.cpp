/*
 * Decides which traces reach stderr, and writes them. A setting is parsed into rules, each rule
 * adds its levels to the facilities whose name fits the pattern, and a facility keeps the sum as a
 * bit mask. Either may come first: a new facility takes the present rules, and traceLevelsIs
 * refreshes the facilities already listed.
 */
#include "zem/Trace.h"

#include <fnmatch.h>

#include <cstdio>
#include <vector>

#include "zem/Activity.h"
#include "zem/Error.h"
#include "zem/Value.h"

namespace Zem {
namespace {

struct Rule {
  String8 facilities; // a shell pattern
  U32 levels;
};

struct Registry {
  std::vector<Rule> rules;
  SafeList facilities;

  U32 levelsOf(char const* facility) const {
    U32 levels = 0;
    for (Rule const& rule : rules) {
      // Matching rules add up; a later one takes no level away.
      levels |= fnmatch(rule.facilities.c_str(), facility, 0) == 0 ? rule.levels : 0;
    }
    return levels;
  }
};

// Facilities register while their library loads, in no particular order.
Registry& registry() {
  // Built on first use, and complete before the first facility is, so it outlives every static
  // facility at exit.
  static Registry instance;
  return instance;
}

// "8" or "8-9".
std::optional<U32> parseLevels(std::string_view text) {
  if (text.size() != 1 && (text.size() != 3 || text[1] != '-')) {
    return std::nullopt;
  }
  int const first = text.front() - '0';
  int const last = text.back() - '0';
  if (first < 0 || first > last || last > 9) {
    return std::nullopt;
  }
  // Sets the bits from first to last: "8-9" gives 1024 - 256 = 768, which is bits 8 and 9.
  return (2U << last) - (1U << first);
}

std::optional<std::vector<Rule>> parseRules(std::string_view setting) {
  std::vector<Rule> rules;
  for (std::string_view const item : splitList(setting)) {
    std::size_t const slash = item.find('/');
    auto const levels = parseLevels(slash == item.npos ? "0-9" : item.substr(slash + 1));
    if (!levels) {
      return std::nullopt;
    }
    rules.push_back({String8(item.substr(0, slash)), *levels});
  }
  return rules;
}

} // namespace

bool validTraceLevels(std::string_view setting) {
  return parseRules(setting).has_value();
}

void traceLevelsIs(std::string_view setting) {
  auto rules = parseRules(setting);
  // The whole setting is parsed before anything changes, so an ill-formed one leaves the old rules
  // in force.
  if (!rules) {
    throwRangeError("trace levels must read like \"Vigil*/8-9,BfdUtils/0\"");
  }
  registry().rules = std::move(*rules);
  SafeList::Walk walk(registry().facilities);
  while (auto* const facility = static_cast<TraceFacility*>(walk.step())) {
    facility->printed_ = registry().levelsOf(facility->name_);
  }
}

TraceFacility::TraceFacility(char const* name) noexcept
    : name_(name), printed_(registry().levelsOf(name)) {
  registry().facilities.append(*this);
}

TraceFacility::~TraceFacility() {
  registry().facilities.remove(*this);
}

void TraceFacility::emit(FastTrail::Point& point, FastTrail::Record const& record,
                         fmt::string_view format, fmt::format_args args) const {
  // Does not depend on printed_, since enabled also lets a trace through for the record alone.
  record.write(point, name_, {format.data(), format.size()}, utcNow());
  if ((printed_ >> point.level & 1) != 0) {
    String8 const line = fmt::format("{:.6f} {} {} {}{}\n", now(), point.level, name_,
                                     point.function, fmt::vformat(format, args));
    std::fputs(line.c_str(), stderr);
  }
}

} // namespace Zem
