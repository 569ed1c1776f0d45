// Puts the frames of one namespace on the wire, in batches. An IP frame for a neighbour that the
// kernel has resolved goes straight to its link; any other is left to the IP stack, which routes it
// and resolves the neighbour. While there is a firewall, all of them are.
#pragma once

#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

#include "pelix/Headers.h"
#include "tickdu/Firewall.h"
#include "tickdu/Topology.h"

namespace Tickdu {

class Sender {
public:
  Sender(Topology& topology, Firewall const& firewall);

  // The departure lasts until `flush`, which says whether it failed.
  void add(Departure& departure);
  void flush();

private:
  struct Message {
    Departure* departure;
    int socket;
    socklen_t addressSize;
    socklen_t controlSize;
    iovec data;
    union {
      sockaddr_ll link;
      sockaddr_in v4;
      sockaddr_in6 v6;
    } address;
    alignas(cmsghdr) U8 control[CMSG_SPACE(sizeof(in6_pktinfo))];
  };

  struct RawSockets {
    RawSockets();

    Zem::Descriptor v4;
    Zem::Descriptor v6; // none where the kernel has no IPv6
  };

  void addressIpFrame(Message& message);
  static void viaLink(Message& message, Zem::Descriptor const& socket, Pelix::EthType type);
  static void viaStack(Message& message, RawSockets const& sockets, Pelix::IpGenAddr const& to);
  void send(int socket);

  Topology& topology_;
  Firewall const& firewall_;
  Zem::Descriptor wholeFrames_;
  Zem::Descriptor ipFrames_;
  // Frames that wait for a dead neighbour fill their socket's buffer, so they get one of their own.
  RawSockets unresolved_;
  RawSockets stale_;
  RawSockets routed_;
  RawSockets resolved_;

  std::vector<Message> messages_;
  std::vector<Departure*> batch_;
  std::vector<mmsghdr> headers_;
};

} // namespace Tickdu
