// An address together with the VRF that gives it meaning.
#pragma once

#include "pelix/Address.h"
#include "state/VrfName.h"
#include "zem/Value.h"

namespace VirtualIp {

struct VrfIpPair {
  L3::VrfName vrf;
  Pelix::IpGenAddr ip;
  ZEM_FIELDS(VrfIpPair, vrf, ip);
};

} // namespace VirtualIp
