/*
 * Decodes the fixed first 24 bytes of a BFD control packet with shifts and masks, and judges the
 * fields in a separate step, so read also returns packets that wellFormed rejects.
 */
#include "fuzz/ControlPacket.h"

namespace Testing {
namespace {

constexpr size_t least = 24;

// Big-endian: bytes 0, 0, 1, 2 give 258. The caller ensures that four bytes follow offset.
U32 wordAt(Pelix::Bytes bytes, size_t offset) {
  return U32{bytes[offset]} << 24 | U32{bytes[offset + 1]} << 16 | U32{bytes[offset + 2]} << 8 |
         bytes[offset + 3];
}

} // namespace

std::optional<ControlPacket> ControlPacket::read(Pelix::Bytes bytes) {
  if (bytes.size() < least) {
    return std::nullopt;
  }
  return ControlPacket{.version = U8(bytes[0] >> 5),
                       .state = Bfd::OperState(bytes[1] >> 6),
                       .authenticated = (bytes[1] & 0x04) != 0,
                       .multipoint = (bytes[1] & 0x01) != 0,
                       .mult = bytes[2],
                       .length = bytes[3],
                       .myDisc = wordAt(bytes, 4),
                       .yourDisc = wordAt(bytes, 8),
                       .size = bytes.size()};
}

bool ControlPacket::wellFormed() const {
  // Trailing bytes are allowed: a length of 24 within 30 bytes passes.
  return version == 1 && length >= least && length <= size && mult != 0 && !multipoint &&
         myDisc != 0;
}

} // namespace Testing
