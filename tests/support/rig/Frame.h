// An Ethernet frame with a BFD packet in it, as a test looks at one or makes one up.
#pragma once

#include <vector>

#include "engine/BfdPkt.h"
#include "zem/Clock.h"

namespace Testing {

using Octets = std::vector<U8>;

struct Frame {
  // Nothing unless the bytes hold a BFD packet.
  static std::optional<Frame> decode(Octets bytes);
  // From the fields, with good checksums and no tunnel.
  Octets encode() const;

  bool isEcho() const { return dstPort == Vigil::bfdEchoPort; }

  Pelix::EthAddr srcMac;
  Pelix::EthAddr dstMac;
  // Of a tunnelled packet, these are the inner ones.
  Pelix::IpGenAddr src;
  Pelix::IpGenAddr dst;
  U8 ttl = Vigil::bfdTtl;
  U8 tos = 0;
  Pelix::UdpPort srcPort = 49152;
  Pelix::UdpPort dstPort = Vigil::bfdControlPort;
  Vigil::BfdPkt bfd;

  // The rest is known of a frame that was seen.
  std::optional<Pelix::IpGenAddr> tunnelDst;
  Octets bytes;
  std::string device;
  Zem::Nanoseconds time{};
};

// The time from each frame that carries neither Poll nor Final to the next such: the pace itself.
std::vector<Zem::Nanoseconds> periodicGaps(std::vector<Frame> const& frames);

} // namespace Testing
