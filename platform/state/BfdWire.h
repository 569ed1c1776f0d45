// The values that a BFD control packet is made of (RFC 5880 section 4.1). Packets are overlaid with
// them, and the peer status keeps those of the last packet received.
#pragma once

#include <charconv>
#include <optional>

#include "pelix/Overlay.h"
#include "zem/Enum.h"
#include "zem/Value.h"

namespace Bfd {

// Both are numbered as on the wire.
ZEM_ENUM(OperState, U8, adminDown, down, init, up);
ZEM_ENUM(BfdDiagnostics, U8, noDiagnostic, controlDetectionTimeExpired, echoFunctionFailed,
         neighborSignaledSessionDown, forwardingPlaneReset, pathDown, concatenatedPathDown,
         administrativelyDown, reverseConcatenatedPathDown);

// A word in network byte order, as a type of its own: `Discriminator(7).value()` is 7.
template <class Word> struct NetWord : Pelix::NetU32 {
  using NetInt::NetInt;

  std::string stringValue() const { return std::to_string(value()); }
  static std::optional<Word> parse(std::string_view text) {
    U32 number = 0;
    auto [end, error] = std::from_chars(text.begin(), text.end(), number);
    return error == std::errc() && end == text.end() ? std::optional(Word(number)) : std::nullopt;
  }
};

struct Discriminator : NetWord<Discriminator> {
  using NetWord::NetWord;
};

struct BfdMicrosecond : NetWord<BfdMicrosecond> {
  using NetWord::NetWord;
};

#define BFD_HEADER_BITS(Type, name, lowestBit, width)                                              \
  constexpr Type name() const {                                                                    \
    return static_cast<Type>(bits(lowestBit, width));                                              \
  }                                                                                                \
  constexpr void name##Is(Type to) {                                                               \
    bitsIs(lowestBit, width, static_cast<U32>(to));                                                \
  }                                                                                                \
  static_assert(true)

// The first word of a control packet. A setter keeps only as many low bits as its field has.
class BfdHeader : public NetWord<BfdHeader> {
public:
  using NetWord::NetWord;

  BFD_HEADER_BITS(U8, version, 29, 3);
  BFD_HEADER_BITS(BfdDiagnostics, diag, 24, 5);
  BFD_HEADER_BITS(OperState, state, 22, 2);
  BFD_HEADER_BITS(bool, poll, 21, 1);
  BFD_HEADER_BITS(bool, final, 20, 1);
  BFD_HEADER_BITS(bool, independent, 19, 1);
  BFD_HEADER_BITS(bool, authentication, 18, 1);
  BFD_HEADER_BITS(bool, demand, 17, 1);
  BFD_HEADER_BITS(bool, multipoint, 16, 1);
  BFD_HEADER_BITS(U8, detectMult, 8, 8);
  BFD_HEADER_BITS(U8, length, 0, 8);

private:
  static constexpr U32 mask(unsigned width) { return (1u << width) - 1; }

  constexpr U32 bits(unsigned lowestBit, unsigned width) const {
    return value() >> lowestBit & mask(width);
  }
  constexpr void bitsIs(unsigned lowestBit, unsigned width, U32 to) {
    *this = BfdHeader((value() & ~(mask(width) << lowestBit)) | (to & mask(width)) << lowestBit);
  }
};
static_assert(sizeof(BfdHeader) == 4);

#undef BFD_HEADER_BITS

} // namespace Bfd
