// The error policy. A value that cannot be represented throws, and whoever took it from outside
// refuses it. A broken invariant aborts: the packet engine keeps the sessions alive meanwhile.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

namespace Zem {

struct RangeError : std::range_error {
  using std::range_error::range_error;
};

struct NameInUseError : std::logic_error {
  using std::logic_error::logic_error;
};

[[noreturn]] void throwRangeError(std::string const& text);
[[noreturn]] void throwNameInUseException(std::string const& text);

// For a mutator of `owner` that was handed a null entry of its collection `attribute`.
[[noreturn]] void throwNullParameter(std::type_info const& owner, std::string_view attribute);

[[noreturn]] void assertionFailed(std::string_view text, char const* file, int line);

// The qualified name of a type, such as "Bfd::StatusPeer".
std::string typeName(std::type_info const& type);

} // namespace Zem

#define ZEM_FATAL(text) ::Zem::assertionFailed(text, __FILE_NAME__, __LINE__)
#define ZEM_ASSERT_TEXT(condition, text) ((condition) ? void() : ZEM_FATAL(text))
#define ZEM_ASSERT(condition) ZEM_ASSERT_TEXT(condition, #condition)
