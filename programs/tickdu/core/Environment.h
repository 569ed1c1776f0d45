// What the engine's core knows of the world: frames that arrive, frames that depart, and somewhere
// to send datagrams. The program implements it with sockets, the tests with a wire in memory.
#pragma once

#include <chrono>
#include <span>

#include "pelix/Address.h"
#include "pelix/Overlay.h"

namespace Tickdu {

using Pelix::Bytes;

// On a monotonic clock, from any start that is not negative.
using Time = std::chrono::nanoseconds;
using Duration = std::chrono::nanoseconds;
inline constexpr Time never = Time::max();

// Transmissions are gathered on multiples of this.
inline constexpr Duration tick = std::chrono::milliseconds(1);

// One network namespace, and so one VRF. Any number will do; a channel exists once it is named.
using ChannelId = U32;
inline constexpr ChannelId defaultChannel = 0;

// The netlink port id of an agent's or a host's socket; never 0.
using Port = U32;

// The header that a frame starts with.
enum class Framing : U8 { ip, ethernet };

struct Departure {
  ChannelId channel = defaultChannel;
  U32 ifIndex = 0; // 0: wherever the routing table says
  Framing framing = Framing::ip;
  Bytes frame;         // with every checksum in place
  bool failed = false; // for the environment to set
};

// A frame addressed to this machine. On an aggregate, `channel` and `ifIndex` are the aggregate's.
struct Arrival {
  ChannelId channel = defaultChannel;
  U32 ifIndex = 0;
  U32 memberIfIndex = 0;
  Framing framing = Framing::ip;
  Bytes frame;
  bool checksumOffloaded = false; // it never crossed a wire, and its UDP checksum is unfinished
};

enum class Delivery : U8 { delivered, socketFull, socketGone };

// No call may block or call back into the engine, and the bytes handed over last only for the call.
class Environment {
public:
  virtual void transmit(std::span<Departure> departures) = 0;
  virtual Delivery deliver(ChannelId channel, Port port, Bytes datagram) = 0;

  // Whether a tunnel to this address ends here, or only passes through.
  virtual bool isLocalAddress(ChannelId channel, Pelix::IpGenAddr const& address) const = 0;

protected:
  ~Environment() = default;
};

} // namespace Tickdu
