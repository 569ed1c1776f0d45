// The engine reads its packets off the links, so the IP stack finds nobody listening and would
// answer them with ICMP port unreachable. While a PortGuard lives, in one namespace, it does not.
#pragma once

#include <vector>

#include "zem/Descriptor.h"

namespace Tickdu {

class PortGuard {
public:
  PortGuard();

private:
  std::vector<Zem::Descriptor> sinks_;
  Zem::Descriptor tableOwner_;
};

} // namespace Tickdu
