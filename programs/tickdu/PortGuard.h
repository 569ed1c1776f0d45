// The engine reads its packets off the links, so the IP stack finds nobody listening and would
// answer them with ICMP port unreachable. While a PortGuard lives, in one namespace, it does not.
// Port 3784 is left to the ControlPort.
#pragma once

#include <vector>

#include "pelix/Headers.h"
#include "zem/Descriptor.h"

namespace Tickdu {

// A socket that takes what comes to the port, and keeps none of it. If the port is in use, its
// owner does as well.
Zem::Descriptor openSink(Pelix::UdpPort port);
void admitNothing(Zem::Descriptor const& socket);

class PortGuard {
public:
  PortGuard();

private:
  std::vector<Zem::Descriptor> sinks_;
  Zem::Descriptor tableOwner_;
};

} // namespace Tickdu
