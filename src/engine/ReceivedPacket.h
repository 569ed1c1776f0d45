// A packet that the engine handed up, taken apart and checked against its length. It points into
// the engine's message and lives no longer than the handler of that message.
#pragma once

#include <optional>

#include "engine/BfdMsg.h"
#include "engine/BfdPkt.h"

namespace Vigil {

struct ReceivedPacket {
  // Nothing unless the IP header, the UDP header and a control packet's 24 bytes all lie inside the
  // packet. The body must have come through bodyOf().
  static std::optional<ReceivedPacket> parse(tickd_msg_rx_packet_change const& body);

  BfdPkt const& bfdPkt() const { return *Pelix::overlay<BfdPkt>(payload); }

  Pelix::IpGenAddr srcIp;
  Pelix::IpGenAddr dstIp;
  U8 ttl = 0; // Or the hop limit.
  U8 tos = 0; // Or the traffic class.
  Pelix::UdpPort srcPort = 0;
  Pelix::UdpPort dstPort = 0;
  Pelix::Bytes payload; // From the control packet to the end.
};

} // namespace Vigil
