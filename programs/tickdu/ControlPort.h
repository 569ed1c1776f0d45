// UDP port 3784 of one namespace. As a rule it is a sink like the other BFD ports. While there is a
// firewall it is open, and stands in for the ring: it gets only what the rules let through.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <vector>

#include "tickdu/core/Environment.h"
#include "zem/Descriptor.h"

namespace Tickdu {

class ControlPort {
public:
  static constexpr std::size_t batchSize = 32;

  struct Packet {
    Bytes bytes; // from an IP header on, made anew from what the stack says of it
    U32 ifIndex;
    Time wallClock;
  };

  // The calling thread is inside the namespace.
  ControlPort();

  int descriptor() const { return open_ ? socket_.get() : -1; }

  // It stays shut if another program has the port, or the kernel has no IPv6.
  void openIs(bool open);

  // Only from the first `receive` on: what the ring held when the port opened never reached it.
  bool standsInForRing() const { return standsIn_; }

  // At most a batch, which lasts until the next call.
  std::span<Packet const> receive();

  // Whether the socket has dropped anything since this was last asked.
  bool takeLoss();

private:
  struct Slot {
    sockaddr_in6 from;
    iovec data;
    alignas(cmsghdr) U8 control[192];
    U8 bytes[48 + 256]; // the longest headers, and the longest Length of a control packet
  };

  static Packet restore(Slot& slot, mmsghdr& message);

  Zem::Descriptor socket_;
  bool open_ = false;
  bool standsIn_ = false;
  U32 drops_ = 0;
  std::vector<Slot> slots_;
  std::vector<Packet> packets_;
};

} // namespace Tickdu
