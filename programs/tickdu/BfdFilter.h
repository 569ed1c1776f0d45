// The socket filter that picks BFD out of all the traffic of a namespace.
#pragma once

#include <linux/filter.h>

#include <vector>

namespace Tickdu {

// Passes untagged Ethernet frames with a UDP datagram for a BFD port, or with a control packet
// inside VXLAN. A tagged frame comes by again, untagged, on its VLAN's device.
std::vector<sock_filter> bfdFilter();

} // namespace Tickdu
