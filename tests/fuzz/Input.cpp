#include "fuzz/Input.h"

#include <fmt/format.h>

#include <algorithm>

namespace Testing {
namespace {

void overwrite(Octets& bytes, size_t offset, Pelix::Bytes piece) {
  std::copy_n(piece.begin(), std::min(piece.size(), bytes.size() - offset), bytes.begin() + offset);
}

} // namespace

U8 Input::byte() {
  if (exhausted()) {
    return 0;
  }
  U8 const first = rest_.front();
  rest_ = rest_.subspan(1);
  return first;
}

U32 Input::word() {
  U32 value = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    value |= U32{byte()} << shift;
  }
  return value;
}

size_t Input::below(size_t limit) {
  size_t const low = byte();
  return (limit > 256 ? low | byte() << 8 : low) % limit;
}

Octets Input::octets() {
  Octets bytes(below(48));
  std::ranges::generate(bytes, [this] { return byte(); });
  return bytes;
}

U32 Input::number() {
  static constexpr std::array edges{0U,   1U,    2U,     3U,      4U,          5U,         255U,
                                    999U, 1000U, 60000U, 0xFFFFU, 0x8000'0000, 0xFFFF'FFFF};
  return oneIn(4) ? word() : pick(edges);
}

Zem::Nanoseconds Input::pause() {
  int const root = byte();
  return std::chrono::microseconds(50 * root * root);
}

Octets Input::damaged(Octets bytes, Octets const& other) {
  for (size_t edits = below(5); edits > 0 && !bytes.empty(); --edits) {
    edit(bytes, other);
  }
  // Without spare capacity, so that the sanitizer sees a read past the end.
  return {bytes.begin(), bytes.end()};
}

void Input::edit(Octets& bytes, Octets const& other) {
  // The control packet, in which every bit matters, is at the end.
  size_t const span = oneIn(2) ? std::min(bytes.size(), sizeof(Vigil::BfdPkt)) : bytes.size();
  size_t const offset = bytes.size() - span + below(span);
  size_t const wordOffset = offset - std::min(offset, (4 - (bytes.size() - offset) % 4) % 4);
  switch (below(10)) {
  case 0:
    return bytes.resize(offset);
  case 1: {
    Octets const added = octets();
    bytes.insert(bytes.begin() + offset + 1, added.begin(), added.end());
    return;
  }
  case 2:
    return overwrite(bytes, offset, octets());
  case 3:
    return overwrite(bytes, wordOffset, Pelix::bytesOf(number()));
  case 4:
    return overwrite(bytes, wordOffset, Pelix::bytesOf(__builtin_bswap32(number())));
  case 5:
    if (size_t const fromEnd = bytes.size() - wordOffset; fromEnd >= 4 && fromEnd <= other.size()) {
      overwrite(bytes, wordOffset, Pelix::Bytes(other).last(fromEnd).first(4));
    }
    return;
  case 6:
  case 7:
    bytes[offset] = byte();
    return;
  default:
    bytes[offset] ^= 1U << below(8);
  }
}

} // namespace Testing

// Clang names this instance otherwise than the fmt library, built by GCC, does, so a target that
// instantiates no formatting of its own would find none.
template void fmt::detail::vformat_to<char>(fmt::detail::buffer<char>&, fmt::string_view,
                                            fmt::basic_format_args<fmt::buffer_context<char>>,
                                            fmt::detail::locale_ref);
