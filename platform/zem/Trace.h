// Traces for the developer. A source file names its facility once, and each trace point has a
// level from 0 (rare) to 9 (detail). A disabled trace costs a branch and evaluates no argument.
#pragma once

#include <fmt/core.h>

#include <string_view>

#include "zem/Types.h"

namespace Zem {

class TraceFacility {
public:
  explicit TraceFacility(std::string_view name) noexcept : name_(name) {}

  bool enabled(int level) const { return (levels_ >> level & 1) != 0; }

  template <class... Args>
  void trace(int level, std::string_view function, fmt::format_string<Args const&...> format,
             Args const&... args) const {
    fmt::print(stderr, "{} {} {}{}\n", name_, level, function, fmt::format(format, args...));
  }

private:
  std::string_view name_;
  U32 levels_ = 0;
};

} // namespace Zem

// Once in a source file, at namespace scope.
#define ZEM_TRACE_FACILITY(name) static ::Zem::TraceFacility zemTraceFacility(name)

// ZEM_TRACE(9, "no waiter for {}", pair)
#define ZEM_TRACE(level, ...) ZEM_TRACE_FROM("", level, __VA_ARGS__)

// The same behind the function's signature: ZEM_TRACE_CALL(8, " peer: {}", peer), or without a
// text.
#define ZEM_TRACE_CALL(level, ...) ZEM_TRACE_FROM(__PRETTY_FUNCTION__, level, "" __VA_ARGS__)

#define ZEM_TRACE_FROM(function, level, ...)                                                       \
  do {                                                                                             \
    if (zemTraceFacility.enabled(level)) {                                                         \
      zemTraceFacility.trace(level, function, __VA_ARGS__);                                        \
    }                                                                                              \
  } while (false)
