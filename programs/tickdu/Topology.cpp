/*
 * Keeps a copy of the kernel's links, addresses and neighbours by applying rtnetlink messages to
 * three tables. One socket receives change events and the other asks for full dumps; both go
 * through `Tables::apply`. The constructor subscribes before it dumps, so a change made meanwhile
 * is queued and applied later. When events are lost, `follow` starts a reload on another thread,
 * which has both sockets to itself until `finishReload` takes the result.
 */
#include "tickdu/Topology.h"

#include <fcntl.h>
#include <linux/rtnetlink.h>

#include <cstring>

#include "tickdu/System.h"

namespace Tickdu {
namespace {

using Buffer = std::array<U8, 32 << 10>;
// Bounds one call of `follow`, so that a burst of events cannot hold its caller; the rest stay
// queued.
constexpr int eventsPerTurn = 256;

template <class T> std::optional<T> read(Bytes bytes) {
  auto const* value = Pelix::overlay<Pelix::Unaligned<T>>(bytes);
  return value ? std::optional(value->value()) : std::nullopt;
}

// Other lengths are refused, not cut: a tunnel's link address, for one, may be a four-byte IPv4
// address.
std::optional<Pelix::EthAddr> ethernetAddress(Bytes bytes) {
  return bytes.size() == sizeof(Pelix::EthAddr) ? read<Pelix::EthAddr>(bytes) : std::nullopt;
}

// A link without IFLA_LINKINFO gives no bytes at either step and is plain. The literals are
// compared with their closing zero, which the kernel sends too, so "bridge" is seven bytes.
Link::Kind kindOf(Bytes attributes) {
  auto const name = attribute(attribute(attributes, IFLA_LINKINFO), IFLA_INFO_KIND);
  if (std::ranges::equal(name, "bridge")) {
    return Link::Kind::bridge;
  }
  return std::ranges::equal(name, "bond") ? Link::Kind::bond : Link::Kind::plain;
}

} // namespace

Topology::Topology()
    : events_(openSocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE)),
      dumps_(openSocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE)) {
  sizeReceiveBuffer(events_, 4 << 20);
  sockaddr_nl const groups{.nl_family = AF_NETLINK,
                           .nl_groups = RTMGRP_LINK | RTMGRP_NEIGH | RTMGRP_IPV4_IFADDR |
                                        RTMGRP_IPV6_IFADDR};
  check(bindTo(events_, groups), "following the kernel");
  // Clears O_NONBLOCK, since `dump` waits for its answers and would throw on EAGAIN.
  check(fcntl(dumps_.get(), F_SETFL, 0), "making a socket block");
  tables_ = Tables::load(dumps_);
}

bool Topology::follow() {
  if (reloading_.valid()) {
    return finishReload();
  }
  bool linksChanged = false;
  Buffer buffer;
  for (int count = 0; count < eventsPerTurn; ++count) {
    sockaddr_nl from{};
    socklen_t fromSize = sizeof from;
    auto const length = recvfrom(events_.get(), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (length < 0) {
      // The kernel dropped events, so what is still queued cannot bring the tables up to date.
      if (errno == ENOBUFS) {
        startReload();
      }
      break;
    }
    for (auto const& message : Pelix::NetlinkMessages(Bytes(buffer).first(length))) {
      // Port 0 is the kernel; other processes can send to a netlink socket too.
      if (from.nl_pid == 0) {
        tables_.apply(message);
        linksChanged |= message.type() == RTM_NEWLINK || message.type() == RTM_DELLINK;
      }
    }
  }
  return linksChanged;
}

// A dump can wait for the kernel's lock for longer than a detection time, so it is made aside while
// the old tables serve. The events that are still queued are older than it.
void Topology::startReload() {
  // The future is declared after the sockets, so it is destroyed first, and its destructor waits
  // until this thread has finished with them.
  reloading_ = std::async(std::launch::async, [this] {
    // Reading into no buffer discards one datagram a call, until EAGAIN ends the loop. This must
    // come before the dump: an event that arrives later stays queued, and `follow` applies it to
    // the new tables.
    while (recv(events_.get(), nullptr, 0, 0) >= 0 || errno == ENOBUFS) {
    }
    return Tables::load(dumps_);
  });
}

bool Topology::finishReload() {
  if (reloading_.wait_for(Duration::zero()) != std::future_status::ready) {
    return false;
  }
  try {
    // `get` leaves the future invalid even when it throws, so the next step is free to follow
    // events or start another reload.
    tables_ = reloading_.get();
    return true;
  } catch (std::system_error const&) {
    startReload();
    return false;
  }
}

// The pointer is good until a later `follow` deletes the entry or replaces the tables.
Link const* Topology::link(U32 ifIndex) const {
  auto const found = tables_.links.find(ifIndex);
  return found == tables_.links.end() ? nullptr : &found->second;
}

Neighbour* Topology::neighbour(U32 ifIndex, Pelix::IpGenAddr const& address) {
  auto const found = tables_.neighbours.find({ifIndex, address});
  return found == tables_.neighbours.end() ? nullptr : &found->second;
}

bool Topology::isLocal(Pelix::IpGenAddr const& address) const {
  // Zero is the least link and prefix length, so this finds the address's first entry, whatever
  // its link.
  auto const found = tables_.addresses.lower_bound({address, 0, 0});
  return found != tables_.addresses.end() && std::get<0>(*found) == address;
}

Topology::Tables Topology::Tables::load(Zem::Descriptor const& socket) {
  Tables tables;
  tables.dump(socket, RTM_GETLINK, sizeof(ifinfomsg));
  tables.dump(socket, RTM_GETADDR, sizeof(ifaddrmsg));
  tables.dump(socket, RTM_GETNEIGH, sizeof(ndmsg));
  return tables;
}

void Topology::Tables::dump(Zem::Descriptor const& socket, U16 type, std::size_t headerSize) {
  struct {
    nlmsghdr header;
    ifinfomsg anyFamily; // the longest of the three
  } const request{{static_cast<U32>(NLMSG_LENGTH(headerSize)), type, NLM_F_REQUEST | NLM_F_DUMP}};
  // Only this type's own header is sent: 16 + 8 = 24 bytes for addresses. Its zeroed family asks
  // for all families.
  check(send(socket.get(), &request, request.header.nlmsg_len, 0), "asking for a dump");
  for (Buffer buffer;;) {
    auto const length = check(recv(socket.get(), buffer.data(), buffer.size(), 0), "dumping");
    for (auto const& message : Pelix::NetlinkMessages(Bytes(buffer).first(length))) {
      if (message.type() == NLMSG_DONE) {
        return;
      }
      if (auto const error = message.error()) {
        throw std::system_error(-*error, std::generic_category(), "dumping");
      }
      apply(message);
    }
  }
}

void Topology::Tables::apply(Pelix::NetlinkMessage const& message) {
  auto const type = message.type();
  if (type == RTM_NEWLINK || type == RTM_DELLINK) {
    applyLink(message.payload(), type == RTM_NEWLINK);
  } else if (type == RTM_NEWADDR || type == RTM_DELADDR) {
    applyAddress(message.payload(), type == RTM_NEWADDR);
  } else if (type == RTM_NEWNEIGH || type == RTM_DELNEIGH) {
    applyNeighbour(message.payload(), type == RTM_NEWNEIGH);
  }
}

void Topology::Tables::applyLink(Bytes payload, bool present) {
  auto const header = read<ifinfomsg>(payload);
  // A bridge tells of its ports under a family of its own, and "deletes" one that merely leaves.
  if (!header || header->ifi_family != AF_UNSPEC) {
    return;
  }
  if (!present) {
    links.erase(header->ifi_index);
    return;
  }
  auto const attributes = payload.subspan(sizeof *header);
  // Replaces the whole entry: a link that has left its master comes without IFLA_MASTER and so
  // gets 0.
  links[header->ifi_index] = {
      kindOf(attributes), read<U32>(attribute(attributes, IFLA_MASTER)).value_or(0),
      ethernetAddress(attribute(attributes, IFLA_ADDRESS)).value_or(Pelix::EthAddr())};
}

void Topology::Tables::applyAddress(Bytes payload, bool present) {
  auto const header = read<ifaddrmsg>(payload);
  if (!header) {
    return;
  }
  auto const attributes = payload.subspan(sizeof *header);
  auto const local = attribute(attributes, IFA_LOCAL);
  // On a point-to-point link IFA_ADDRESS is the peer's address and IFA_LOCAL our own; IPv6 often
  // sends IFA_ADDRESS alone.
  auto const address =
      Pelix::IpGenAddr::fromBytes(local.empty() ? attribute(attributes, IFA_ADDRESS) : local);
  if (address && present) {
    addresses.insert({*address, header->ifa_index, header->ifa_prefixlen});
  } else if (address) {
    addresses.erase({*address, header->ifa_index, header->ifa_prefixlen});
  }
}

void Topology::Tables::applyNeighbour(Bytes payload, bool present) {
  auto const header = read<ndmsg>(payload);
  if (!header || (header->ndm_family != AF_INET && header->ndm_family != AF_INET6)) {
    return;
  }
  auto const attributes = payload.subspan(sizeof *header);
  auto const address = Pelix::IpGenAddr::fromBytes(attribute(attributes, NDA_DST));
  auto const ethernet = ethernetAddress(attribute(attributes, NDA_LLADDR));
  if (!address) {
    return;
  }
  constexpr U16 resolved = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;
  OnLink const key{static_cast<U32>(header->ndm_ifindex), *address};
  // A neighbour that stops answering is announced as new, with a state such as NUD_FAILED, so it
  // has to be erased here too.
  if (present && ethernet && (header->ndm_state & resolved) != 0) {
    neighbours[key] = {*ethernet, header->ndm_state == NUD_STALE};
  } else {
    neighbours.erase(key);
  }
}

} // namespace Tickdu
