// Traces for the developer. A source file names its facility once, and each trace point has a
// level from 0 (rare) to 9 (detail). A trace goes to the FastTrail file while that is open, and to
// stderr if its level is switched on; otherwise it costs a branch and evaluates no argument.
#pragma once

#include <fmt/core.h>

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

#include "fasttrail/Record.h"
#include "zem/SafeList.h"
#include "zem/Types.h"

namespace Zem {

// Chooses the traces that go to stderr: a list such as "VigilAsync*/8-9,BfdUtils/0,VigilAppSm",
// where a facility without levels has them all. Throws the range error for an ill-formed one.
void traceLevelsIs(std::string_view setting);
bool validTraceLevels(std::string_view setting);

class TraceFacility : ListNode {
public:
  explicit TraceFacility(char const* name) noexcept;
  TraceFacility(TraceFacility const&) = delete;
  TraceFacility& operator=(TraceFacility const&) = delete;
  ~TraceFacility();

  bool enabled(int level) const {
    return ((printed_ | FastTrail::recordedLevels) >> level & 1) != 0;
  }

  template <class... Args>
  void trace(FastTrail::Point& point, fmt::format_string<Args const&...> format,
             Args const&... args) const {
    FastTrail::Record record;
    (add(record, shown(args)), ...);
    emit(point, record, format, fmt::make_format_args(shown(args)...));
  }

private:
  friend void traceLevelsIs(std::string_view setting);

  // A flag reads 0 or 1.
  static int shown(bool flag) { return flag ? 1 : 0; }
  template <class T> static T const& shown(T const& value) { return value; }

  template <class T> static void add(FastTrail::Record& record, T const& value) {
    if constexpr (std::is_convertible_v<T, std::string_view>) {
      record.add(value);
    } else if constexpr (std::is_integral_v<T>) {
      std::array<char, 24> digits;
      record.add({digits.data(), std::to_chars(digits.begin(), digits.end(), value).ptr});
    } else if constexpr (std::is_trivially_copyable_v<T> && std::equality_comparable<T>) {
      record.add(remembered(value));
    } else {
      record.add(fmt::format("{}", value));
    }
  }

  // One event sets off dozens of traces that all name the same peer: it is printed once.
  template <class T> static String8 const& remembered(T const& value) {
    static std::optional<T> last;
    static String8 text;
    if (!last || !(*last == value)) {
      last.emplace(value);
      text = fmt::format("{}", value);
    }
    return text;
  }

  void emit(FastTrail::Point& point, FastTrail::Record const& record, fmt::string_view format,
            fmt::format_args args) const;

  char const* name_;
  U32 printed_;
};

} // namespace Zem

// Once in a source file, at namespace scope.
#define ZEM_TRACE_FACILITY(name) static ::Zem::TraceFacility zemTraceFacility(name)

// ZEM_TRACE(9, "no waiter for {}", pair)
#define ZEM_TRACE(level, ...) ZEM_TRACE_FROM("", level, __VA_ARGS__)

// The same behind the function's signature: ZEM_TRACE_CALL(8, " peer: {}", peer), or without text.
#define ZEM_TRACE_CALL(level, ...) ZEM_TRACE_FROM(__PRETTY_FUNCTION__, level, "" __VA_ARGS__)

#define ZEM_TRACE_FROM(function, level, ...)                                                       \
  do {                                                                                             \
    if (zemTraceFacility.enabled(level)) {                                                         \
      static ::FastTrail::Point zemTracePoint{level, function};                                    \
      zemTraceFacility.trace(zemTracePoint, __VA_ARGS__);                                          \
    }                                                                                              \
  } while (false)
