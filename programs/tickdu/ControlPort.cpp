#include "tickdu/ControlPort.h"

#include <net/if_arp.h>

#include <linux/sock_diag.h>

#include <cstring>

#include "engine/BfdPkt.h"
#include "tickdu/PortGuard.h"
#include "tickdu/System.h"
#include "tickdu/core/Frame.h"

namespace Tickdu {
namespace {

using namespace Pelix;

constexpr std::size_t headroom = sizeof(Ip6Hdr) + sizeof(UdpHdr);

bool holdsPortForBothFamilies(Zem::Descriptor const& socket) {
  sockaddr_in6 address{};
  socklen_t size = sizeof address;
  getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return address.sin6_family == AF_INET6 && address.sin6_port != 0;
}

// Any user of this machine could send over the loopback device, and pass for a neighbour.
void admitEthernet(Zem::Descriptor const& socket) {
  sock_filter program[] = {
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<U32>(SKF_AD_OFF + SKF_AD_HATYPE)},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, ARPHRD_ETHER},
      {BPF_RET | BPF_K, 0, 0, 0xFFFF},
      {BPF_RET | BPF_K}};
  attachFilter(socket, program);
}

// Zeros for what the message does not hold.
template <class T> T ancillary(msghdr& message, int level, int type) {
  T value{};
  for (auto* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level == level && item->cmsg_type == type) {
      std::memcpy(&value, CMSG_DATA(item), std::min(sizeof value, item->cmsg_len - CMSG_LEN(0)));
    }
  }
  return value;
}

IpAddr unmapped(in6_addr const& address) {
  return std::bit_cast<IpAddr>(address.s6_addr32[3]);
}

IpHdr ipv4Header(msghdr& message, in6_addr const& from, in6_addr const& to, U16 udpLength) {
  IpHdr ip{};
  ip.versionAndLengthIs(IpHdr::version4WithoutOptions);
  ip.tosIs(ancillary<U8>(message, IPPROTO_IP, IP_TOS));
  ip.totalLengthIs(sizeof ip + udpLength);
  ip.ttlIs(ancillary<int>(message, IPPROTO_IP, IP_TTL));
  ip.protocolIs(IpProto::udp);
  ip.srcIs(unmapped(from));
  ip.dstIs(unmapped(to));
  return ip;
}

Ip6Hdr ipv6Header(msghdr& message, in6_addr const& from, in6_addr const& to, U16 udpLength) {
  Ip6Hdr ip{};
  ip.versionAndClassIs(ancillary<int>(message, IPPROTO_IPV6, IPV6_TCLASS));
  ip.payloadLengthIs(udpLength);
  ip.nextHeaderIs(IpProto::udp);
  ip.hopLimitIs(ancillary<int>(message, IPPROTO_IPV6, IPV6_HOPLIMIT));
  ip.srcIs(std::bit_cast<Ip6Addr>(from));
  ip.dstIs(std::bit_cast<Ip6Addr>(to));
  return ip;
}

template <class Header> U8* prepend(U8* start, Header const& header) {
  return static_cast<U8*>(std::memcpy(start - sizeof header, &header, sizeof header));
}

} // namespace

ControlPort::ControlPort() : socket_(openSink(Vigil::bfdControlPort)) {
  sizeReceiveBuffer(socket_, 8 << 20);
  for (int const option : {IP_RECVTTL, IP_RECVTOS}) {
    setOption(socket_, IPPROTO_IP, option, 1);
  }
  for (int const option : {IPV6_RECVPKTINFO, IPV6_RECVHOPLIMIT, IPV6_RECVTCLASS}) {
    setOption(socket_, IPPROTO_IPV6, option, 1);
  }
}

void ControlPort::openIs(bool open) {
  if (open == open_ || !holdsPortForBothFamilies(socket_)) {
    return;
  }
  setOption(socket_, SOL_SOCKET, SO_TIMESTAMPNS, int{open});
  if (open) {
    // What is left from the last time would pass for news.
    while (recv(socket_.get(), nullptr, 0, MSG_DONTWAIT) >= 0) {
    }
    slots_.resize(batchSize);
    admitEthernet(socket_);
  } else {
    admitNothing(socket_);
  }
  open_ = open;
  standsIn_ = false;
}

std::span<ControlPort::Packet const> ControlPort::receive() {
  if (!open_) {
    return {};
  }
  standsIn_ = true;
  std::array<mmsghdr, batchSize> messages;
  for (std::size_t i = 0; i < batchSize; ++i) {
    auto& slot = slots_[i];
    slot.data = {slot.bytes + headroom, sizeof slot.bytes - headroom};
    messages[i] = {
        {&slot.from, sizeof slot.from, &slot.data, 1, slot.control, sizeof slot.control}};
  }
  int const count = recvmmsg(socket_.get(), messages.data(), batchSize, MSG_DONTWAIT, nullptr);
  packets_.clear();
  for (int i = 0; i < count; ++i) {
    packets_.push_back(restore(slots_[i], messages[i]));
  }
  return packets_;
}

ControlPort::Packet ControlPort::restore(Slot& slot, mmsghdr& message) {
  auto& header = message.msg_hdr;
  auto const to = ancillary<in6_pktinfo>(header, IPPROTO_IPV6, IPV6_PKTINFO);
  auto const stamp = ancillary<timespec>(header, SOL_SOCKET, SCM_TIMESTAMPNS);
  auto const& from = slot.from.sin6_addr;

  UdpHdr udp{};
  udp.srcPortIs(ntohs(slot.from.sin6_port));
  udp.dstPortIs(Vigil::bfdControlPort);
  udp.lengthIs(sizeof udp + message.msg_len);
  U8* start = prepend(slot.bytes + headroom, udp);
  start = IN6_IS_ADDR_V4MAPPED(&from)
              ? prepend(start, ipv4Header(header, from, to.ipi6_addr, udp.length()))
              : prepend(start, ipv6Header(header, from, to.ipi6_addr, udp.length()));
  MutableBytes const bytes(start, slot.bytes + headroom + message.msg_len);
  completeIpHeader(bytes);
  return {bytes, to.ipi6_ifindex, std::chrono::seconds(stamp.tv_sec) + Time(stamp.tv_nsec)};
}

bool ControlPort::takeLoss() {
  std::array<U32, SK_MEMINFO_VARS> memory{};
  socklen_t size = sizeof memory;
  getsockopt(socket_.get(), SOL_SOCKET, SO_MEMINFO, memory.data(), &size);
  return std::exchange(drops_, memory[SK_MEMINFO_DROPS]) != memory[SK_MEMINFO_DROPS];
}

} // namespace Tickdu
