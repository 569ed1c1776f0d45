/*
 * Queues frames as messages and sends them with sendmmsg, in one batch for each socket. As a
 * departure is added, its framing and the state of its neighbour decide the socket, address and
 * control data. flush walks the queue and, at a message not yet taken, has send gather all that
 * share its socket. The headers point into messages_, so the queue must not grow until they are
 * sent.
 */
#include "tickdu/Sender.h"

#include <cstring>

#include "tickdu/System.h"

namespace Tickdu {
namespace {

// With protocol 0 or IPPROTO_RAW, it receives nothing.
Zem::Descriptor openSending(int domain, int type, int protocol) {
  auto socket = openSocket(domain, type, protocol);
  sizeSendBuffer(socket, 4 << 20);
  return socket;
}

Pelix::IpGenAddr destinationOf(Bytes frame) {
  if (auto const* ip = Pelix::overlay<Pelix::IpHdr>(frame); ip->version() == 4) {
    return ip->dst();
  }
  return Pelix::overlay<Pelix::Ip6Hdr>(frame)->dst();
}

// Writes one control message and returns the space it takes. CMSG_LEN(0) is the offset of the
// payload: on a 64-bit machine a 12-byte in_pktinfo goes in at offset 16, and the result is 32.
template <class Info> socklen_t writeControl(U8* control, int level, int type, Info const& info) {
  cmsghdr const header{CMSG_LEN(sizeof info), level, type};
  std::memcpy(control, &header, sizeof header);
  std::memcpy(control + CMSG_LEN(0), &info, sizeof info);
  return CMSG_SPACE(sizeof info);
}

} // namespace

// Without IPv6 in the kernel, v6 stays empty and IPv4 still works; other errors end the
// construction.
Sender::RawSockets::RawSockets() : v4(openSending(AF_INET, SOCK_RAW, IPPROTO_RAW)) {
  try {
    v6 = openSending(AF_INET6, SOCK_RAW, IPPROTO_RAW);
  } catch (std::system_error const& error) {
    if (error.code() != std::errc::address_family_not_supported) {
      throw;
    }
  }
}

Sender::Sender(Topology& topology, Firewall const& firewall)
    : topology_(topology), firewall_(firewall), wholeFrames_(openSending(AF_PACKET, SOCK_RAW, 0)),
      ipFrames_(openSending(AF_PACKET, SOCK_DGRAM, 0)) {}

void Sender::add(Departure& departure) {
  auto const frame = departure.frame;
  // The new message starts out zeroed, so controlSize stays 0 for one that goes via its link.
  auto& message = messages_.emplace_back();
  message.departure = &departure;
  message.data = {const_cast<U8*>(frame.data()), frame.size()};
  if (departure.framing == Framing::ethernet) {
    viaLink(message, wholeFrames_, Pelix::overlay<Pelix::EthHdr>(frame)->type());
  } else {
    addressIpFrame(message);
  }
}

void Sender::addressIpFrame(Message& message) {
  auto const ifIndex = message.departure->ifIndex;
  auto const to = destinationOf(message.departure->frame);
  auto* neighbour = topology_.neighbour(ifIndex, to);
  if (!neighbour) {
    viaStack(message, ifIndex == 0 ? routed_ : unresolved_, to);
  } else if (std::exchange(neighbour->stale, false)) {
    // The exchange clears the mark, so one frame goes through the stack, which makes the kernel
    // check the neighbour again. Later ones go straight to the link until the mark is set anew.
    viaStack(message, stale_, to);
  } else if (firewall_.present()) {
    viaStack(message, resolved_, to);
  } else {
    viaLink(message, ipFrames_, Pelix::ethTypeOf(to.af()));
    message.address.link.sll_halen = sizeof neighbour->address;
    // A SOCK_DGRAM packet socket has the kernel build the Ethernet header, with this address as
    // its destination.
    std::ranges::copy(neighbour->address.bytes(), message.address.link.sll_addr);
  }
}

void Sender::viaLink(Message& message, Zem::Descriptor const& socket, Pelix::EthType type) {
  message.socket = socket.get();
  message.address.link = {AF_PACKET, htons(static_cast<U16>(type)),
                          static_cast<int>(message.departure->ifIndex)};
  message.addressSize = sizeof(sockaddr_ll);
}

// These sockets take frames with their own IP header, so the address serves only for routing. An
// ifIndex of 0 in the packet info leaves the choice of link to the routing table.
void Sender::viaStack(Message& message, RawSockets const& sockets, Pelix::IpGenAddr const& to) {
  auto const ifIndex = message.departure->ifIndex;
  if (to.isV4()) {
    message.socket = sockets.v4.get();
    message.address.v4 = {AF_INET, 0, std::bit_cast<in_addr>(to.v4Addr())};
    message.addressSize = sizeof(sockaddr_in);
    message.controlSize = writeControl(message.control, IPPROTO_IP, IP_PKTINFO,
                                       in_pktinfo{.ipi_ifindex = static_cast<int>(ifIndex)});
  } else {
    message.socket = sockets.v6.get();
    message.address.v6 = {AF_INET6, 0, 0, std::bit_cast<in6_addr>(to.v6Addr()), ifIndex};
    message.addressSize = sizeof(sockaddr_in6);
    message.controlSize = writeControl(message.control, IPPROTO_IPV6, IPV6_PKTINFO,
                                       in6_pktinfo{.ipi6_ifindex = ifIndex});
  }
}

void Sender::flush() {
  for (auto const& message : messages_) {
    if (message.departure) {
      send(message.socket);
    }
  }
  messages_.clear();
}

// Takes the socket's messages out of `messages_`.
void Sender::send(int socket) {
  batch_.clear();
  headers_.clear();
  for (auto& message : messages_) {
    if (message.departure && message.socket == socket) {
      // The null left behind marks the message as taken, so flush passes over it. batch_ and
      // headers_ grow together, so an index means the same message in both.
      batch_.push_back(std::exchange(message.departure, nullptr));
      headers_.push_back({{&message.address, message.addressSize, &message.data, 1, message.control,
                           message.controlSize}});
    }
  }
  // The call stops at the first message that fails.
  for (std::size_t next = 0; next < headers_.size(); ++next) {
    // If the second of three messages fails, the first call returns 1, message 1 is marked as
    // failed, and the loop goes on with message 2. If the very first fails, the -1 counts as 0 and
    // message 0 is marked.
    next += std::max(sendmmsg(socket, &headers_[next], headers_.size() - next, 0), 0);
    if (next < headers_.size()) {
      batch_[next]->failed = true;
    }
  }
}

} // namespace Tickdu
