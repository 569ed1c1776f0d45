// What the simulation runs on: two switches with plain links and aggregates in two VRFs, and every
// pair of sessions that may be requested over them.
#pragma once

#include <array>

#include "support/Rig.h"

namespace Sim {

using namespace std::chrono_literals;
using Testing::Switch;
using Time = Zem::Nanoseconds;

// 0 is the left switch and 1 the right.
using Side = std::size_t;
constexpr std::array<Side, 2> bothSides{0, 1};

struct Link {
  struct Cable {
    std::string device; // the link's own name, or that of a port
    Testing::Wire* wire;
  };

  bool aggregate() const { return cables.size() > 1; }

  std::string name;
  std::string vrf;
  std::vector<Cable> cables;
};

// The two sessions that talk to each other, together with their members and echoes.
struct Conversation {
  bool tunnel() const { return peer[0].type == Bfd::SessionType::vxlan; }

  Link const* link;
  std::array<Bfd::Peer, 2> peer;          // as each side knows the other
  std::array<std::string, 2> tunnelEnd{}; // each side's own
};

class Network : public Testing::SwitchPair {
public:
  explicit Network(U64 seed);

  Switch& operator[](Side side) const { return side == 0 ? left : right; }
  Time now() const { return clock.monotonic(); }

  Conversation const& conversationOf(Side side, Bfd::Peer const& peer) const;
  std::vector<std::string> requesters(Side side, Conversation const& conversation) const;
  void request(Side side, Conversation const& conversation, std::string const& app);
  Bfd::PerlinkMode mode(Side side, Link const& link) const;

  std::deque<Link> links;
  std::vector<Conversation> conversations;

private:
  Link const& plainLink(std::string const& name, int subnet, std::string const& vrf);
  Link const& aggregate(std::string const& name, int subnet, Bfd::PerlinkMode mode,
                        std::string const& vrf);
  void addLinkLocalAddresses(Link const& link);
  void converseOn(Link const& link);
  void converseThroughTunnel(std::string const& innerPrefix, std::string const& outerPrefix);
};

} // namespace Sim
