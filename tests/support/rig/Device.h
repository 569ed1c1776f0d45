// A network device of a rig switch, as its kernel would describe it. Its name is that of its
// interface, and a VRF's namespace has the VRF's name.
#pragma once

#include <map>
#include <vector>

#include "pelix/Address.h"

namespace Testing {

struct Device {
  std::string name;
  std::string vrf;
  U32 ifIndex = 0; // on cell 1; every cell numbers its devices differently
  Pelix::EthAddr mac;
  bool up = true;
  bool routed = true;
  std::vector<Pelix::IpGenAddrWithMask> addresses; // oldest first
  std::map<Pelix::IpGenAddr, Pelix::EthAddr> neighbours;

  bool aggregate = false;
  std::string master; // of a port
  bool member = true; // a port that is not runs a session, but carries no traffic
};

using Devices = std::map<std::string, Device>;

} // namespace Testing
