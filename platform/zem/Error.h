// The error policy. A value that cannot be represented throws, and whoever took it from outside
// refuses it. A broken invariant aborts: the packet engine keeps the sessions alive meanwhile.
//
// The packet engine is our own, built from the same wire layouts, and is trusted as our own code
// is: what only a fault on one of the two sides can produce is a broken invariant. So the agent
// aborts on a message type that neither side defines ("Unknown tickd message type"), a datagram
// longer than any that the engine writes ("Overlong message received"), an error of the engine's
// socket other than an overflow, an interruption or nothing to read ("Unhandled socket error"),
// and a reply on a VRF without a channel. A message too short for its layout is dropped with a
// trace, since surviving it costs nothing. What the engine carries from outside, the neighbours'
// packets, is checked like any outside input. So is a client's request directory: one that does
// not fit is reported by name and left alone.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

namespace Zem {

struct RangeError : std::range_error {
  using std::range_error::range_error;
};

[[noreturn]] void throwRangeError(std::string const& text);

// For a mutator of `owner` that was handed a null entry of its collection `attribute`.
[[noreturn]] void throwNullParameter(std::type_info const& owner, std::string_view attribute);

[[noreturn]] void assertionFailed(std::string_view text, char const* file, int line);

// The qualified name of a type, such as "Bfd::StatusPeer".
std::string typeName(std::type_info const& type);

} // namespace Zem

#define ZEM_FATAL(text) ::Zem::assertionFailed(text, __FILE_NAME__, __LINE__)
#define ZEM_ASSERT_TEXT(condition, text) ((condition) ? void() : ZEM_FATAL(text))
#define ZEM_ASSERT(condition) ZEM_ASSERT_TEXT(condition, #condition)
