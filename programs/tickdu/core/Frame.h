// Finds the headers of a frame, which may be hostile, and checks or renews its checksums. The same
// code reads what arrives and what the agent hands us to send.
#pragma once

#include <optional>

#include "pelix/Headers.h"
#include "tickdu/core/Environment.h"

namespace Tickdu {

// A whole UDP datagram inside a frame, with what its IP header says.
struct UdpLayer {
  Bytes payload(Bytes frame) const { return frame.first(end).subspan(payloadOffset()); }
  U32 payloadOffset() const { return udpOffset + sizeof(Pelix::UdpHdr); }

  U32 ipOffset = 0;
  U32 udpOffset = 0;
  U32 end = 0;
  Pelix::UdpPort srcPort = 0;
  Pelix::UdpPort dstPort = 0;
  Pelix::IpGenAddr src;
  Pelix::IpGenAddr dst;
  U8 ttl = 0;
  U8 tos = 0;
};

struct FrameLayout {
  // Nothing unless the frame holds a datagram for a BFD port, directly or inside VXLAN.
  static std::optional<FrameLayout> parse(Bytes frame, Framing framing);

  bool ipChecksumsValid(Bytes frame) const;
  bool udpChecksumsValid(Bytes frame) const;
  void updateUdpChecksums(Pelix::MutableBytes frame) const;

  UdpLayer bfd;
  std::optional<UdpLayer> tunnel;
};

// Whether a frame holds all of the header that it is said to start with.
bool startsWithHeader(Bytes frame, Framing framing);

// Fills in the checksum of an IPv4 header, which the agent leaves to us. The frame starts with a
// whole IP header.
void completeIpHeader(Pelix::MutableBytes frame);

} // namespace Tickdu
