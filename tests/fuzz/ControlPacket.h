// A control packet read from its bytes as RFC 5880 lays them out, apart from the agent's own
// reading, so that the fuzzers can judge that reading.
#pragma once

#include <optional>

#include "engine/BfdPkt.h"

namespace Testing {

struct ControlPacket {
  // Nothing if the bytes are too few for one.
  static std::optional<ControlPacket> read(Pelix::Bytes bytes);

  // By the checks of reception that need no session: its version, its length within the bytes, a
  // multiplier, no multipoint bit, and a discriminator of its own.
  bool wellFormed() const;

  U8 version;
  Bfd::OperState state;
  bool authenticated;
  bool multipoint;
  U8 mult;
  U8 length;
  U32 myDisc;
  U32 yourDisc;
  size_t size; // of the bytes that it was read from
};

} // namespace Testing
