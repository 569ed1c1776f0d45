// What the host reads from the kernel of links, addresses and neighbours: datagrams of such
// messages, each laid out from the input as the kernel lays it out, and at times damaged, into the
// host's decoders and its tables, as notifications or as a dump. An undamaged message must decode
// to what it says, and after a dump the tables must hold what it showed and nothing else.
#include <linux/if.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "fuzz/Input.h"
#include "pelix/Netlink.h"
#include "vigild/KernelState.h"
#include "vigild/Rtnetlink.h"

namespace Testing {
namespace {

using Vigild::AddressMessage;
using Vigild::KernelTables;
using Vigild::LinkMessage;
using Vigild::NeighborMessage;

// A message under construction: its fixed header, then its attributes.
class Message {
public:
  // Leaves the length zero, so a message is complete only once done() has filled it in.
  template <class Header> Message(U16 type, Header const& header) {
    nlmsghdr const top{.nlmsg_type = type};
    append(Pelix::bytesOf(top));
    append(Pelix::bytesOf(header));
  }

  // The length in the attribute's header counts that header and the value but not the padding that
  // append() adds after them: a six-byte MAC gives a length of 10 and takes 12 bytes.
  void attribute(U16 type, Pelix::Bytes value) {
    nlattr const head{U16(sizeof(nlattr) + value.size()), type};
    append(Pelix::bytesOf(head));
    append(value);
  }

  // With its length in its header.
  Octets done() {
    U32 const length = U32(bytes_.size());
    // The length is the first field of the netlink header, so it goes to offset zero. It counts
    // the padding after the last attribute too, so messages can be laid end to end in a datagram
    // and each still starts aligned.
    std::memcpy(bytes_.data(), &length, sizeof length);
    return bytes_;
  }

private:
  void append(Pelix::Bytes bytes) {
    // Each piece is padded with zeros to a multiple of four, so that whatever is appended next
    // starts where a netlink parser looks for it.
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    bytes_.resize(NLMSG_ALIGN(bytes_.size()));
  }

  Octets bytes_;
};

U8 family(Input& input) {
  constexpr std::array<U8, 3> families{AF_INET, AF_INET6, AF_UNSPEC};
  return input.oneIn(16) ? input.byte() : input.pick(families);
}

// Mostly of the family's size, at times a group's.
Octets addressOf(Input& input, U8 af) {
  Octets bytes(input.oneIn(8) ? input.below(20) : af == AF_INET6 ? 16 : 4);
  std::ranges::generate(bytes, [&] { return input.byte(); });
  // Both first bytes are ones that isMulticast() recognises: 0xE0 for four bytes, and 0xFF for any
  // other length.
  if (!bytes.empty() && input.oneIn(8)) {
    bytes[0] = bytes.size() == 4 ? 0xE0 : 0xFF;
  }
  return bytes;
}

std::optional<Pelix::IpGenAddr> fromBytes(Octets const& bytes) {
  return Pelix::IpGenAddr::fromBytes(bytes);
}

bool isIp(U8 af) {
  return af == AF_INET || af == AF_INET6;
}

// The decoded message that the one built should make, if any; and the bytes.
template <class Decoded> struct Built {
  Octets bytes;
  // Empty when the decoder must refuse the message; check() fails as much on a message wrongly
  // taken as on one wrongly refused.
  std::optional<Decoded> expected;
};

Built<LinkMessage> someLink(Input& input) {
  // A link message of any family but AF_UNSPEC is expected to be refused, however complete its
  // attributes are.
  ifinfomsg const header{.ifi_family = U8(input.oneIn(8) ? family(input) : AF_UNSPEC),
                         .ifi_index = int(input.number()),
                         .ifi_flags = input.oneIn(2) ? IFF_UP | IFF_RUNNING : input.word()};
  Message message(input.oneIn(4) ? RTM_DELLINK : RTM_NEWLINK, header);
  // Up needs both flags: with IFF_UP alone the masked value differs from the pair, and the link
  // counts as down.
  LinkMessage link{.ifIndex = U32(header.ifi_index),
                   .up = (header.ifi_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING)};
  bool named = false;
  if (!input.oneIn(8)) {
    std::string name = input.oneIn(2) ? "Ethernet1" : "po1";
    // Cuts the name to any length from nothing to the whole, so "Ethernet1" may become "Eth" or an
    // empty string.
    name.resize(input.below(name.size() + 1));
    link.name = name;
    Octets text(name.begin(), name.end());
    // The name is expected to decode alike with its terminating zero and without it.
    if (!input.oneIn(4)) {
      text.push_back(0);
    }
    // Judged by the attribute's bytes, not by the name: an empty name with its terminator is one
    // byte long and still makes a link, while an attribute with no bytes does not.
    named = !text.empty();
    message.attribute(IFLA_IFNAME, text);
  }
  if (!input.oneIn(4)) {
    Octets const mac = input.oneIn(4) ? input.octets() : Octets{2, 0, 0, 0, 0, input.byte()};
    // An address of another length does not spoil the message: the link is still expected, with
    // its MAC left at the default.
    if (mac.size() == 6) {
      link.mac = Pelix::EthAddr(mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    }
    message.attribute(IFLA_ADDRESS, mac);
  }
  if (input.oneIn(2)) {
    U32 const master = input.number();
    link.master = master;
    message.attribute(IFLA_MASTER, Pelix::bytesOf(master));
  }
  // An attribute numbered above IFLA_MASTER, with arbitrary content. The expected link is not
  // touched, so the decoder has to pass over it.
  if (input.oneIn(4)) {
    message.attribute(IFLA_MASTER + 1 + input.below(32), input.octets());
  }
  bool const taken = header.ifi_family == AF_UNSPEC && named;
  return {message.done(), taken ? std::optional(link) : std::nullopt};
}

Built<AddressMessage> someAddress(Input& input) {
  ifaddrmsg const header{.ifa_family = family(input),
                         .ifa_prefixlen = U8(input.oneIn(8) ? input.byte() : input.below(33)),
                         .ifa_flags = U8(input.oneIn(2) ? 0 : input.byte()),
                         .ifa_index = input.number()};
  Message message(input.oneIn(4) ? RTM_DELADDR : RTM_NEWADDR, header);
  Octets remote;
  Octets local;
  if (!input.oneIn(8)) {
    remote = addressOf(input, header.ifa_family);
    message.attribute(IFA_ADDRESS, remote);
  }
  if (input.oneIn(2)) {
    local = addressOf(input, header.ifa_family);
    message.attribute(IFA_LOCAL, local);
  }
  // On a point-to-point link IFA_ADDRESS is the far end and IFA_LOCAL the interface's own, so the
  // local one wins when it has bytes. One of a bad length is not replaced by the remote: the
  // message is then refused.
  auto const address = fromBytes(local.empty() ? remote : local);
  // The prefix is held against the size of the address found, not against the header's family: a
  // length of 40 is refused with a four-byte address even under AF_INET6.
  if (!isIp(header.ifa_family) || !address || header.ifa_prefixlen > (address->isV4() ? 32 : 128)) {
    return {message.done(), std::nullopt};
  }
  return {message.done(),
          AddressMessage{.ifIndex = header.ifa_index,
                         .address = {*address, header.ifa_prefixlen},
                         .usable = (header.ifa_flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0}};
}

// Reads the first byte, so the address must not be empty; someNeighbor() asks only once the bytes
// have made an address. For IPv4 the mask takes 0xE0 to 0xEF, which is 224 to 239.
bool isMulticast(Octets const& address) {
  return address.size() == 4 ? (address[0] & 0xF0) == 0xE0 : address[0] == 0xFF;
}

Built<NeighborMessage> someNeighbor(Input& input) {
  constexpr std::array<U16, 4> states{NUD_REACHABLE, NUD_STALE, NUD_INCOMPLETE, NUD_FAILED};
  ndmsg const header{.ndm_family = family(input),
                     .ndm_ifindex = int(input.number()),
                     .ndm_state = input.oneIn(4) ? U16(input.word()) : input.pick(states),
                     .ndm_flags = U8(input.oneIn(4) ? input.byte() : 0)};
  Message message(input.oneIn(4) ? RTM_DELNEIGH : RTM_NEWNEIGH, header);
  Octets destination;
  if (!input.oneIn(8)) {
    destination = addressOf(input, header.ndm_family);
    message.attribute(NDA_DST, destination);
  }
  Octets mac;
  if (!input.oneIn(4)) {
    mac = input.oneIn(4) ? input.octets() : Octets{2, 0, 0, 0, 0, input.byte()};
    message.attribute(NDA_LLADDR, mac);
  }
  auto const address = fromBytes(destination);
  if (!isIp(header.ndm_family) || !address || isMulticast(destination) ||
      (header.ndm_flags & NTF_PROXY) != 0) {
    return {message.done(), std::nullopt};
  }
  NeighborMessage neighbor{.ifIndex = U32(header.ndm_ifindex), .address = *address};
  // The states in which the kernel has a link-layer address to use. NUD_INCOMPLETE and NUD_FAILED
  // are not among them, so such a neighbour is still decoded, but with a zero MAC even if the
  // message carries one. Dump() reads a zero MAC as unresolved.
  constexpr U16 resolved =
      NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE;
  if ((header.ndm_state & resolved) != 0 && mac.size() == 6) {
    neighbor.mac = Pelix::EthAddr(mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  }
  return {message.done(), neighbor};
}

void requireSame(LinkMessage const& decoded, LinkMessage const& expected) {
  ZEM_ASSERT(decoded == expected);
}

void requireSame(AddressMessage const& decoded, AddressMessage const& expected) {
  ZEM_ASSERT(decoded.ifIndex == expected.ifIndex && decoded.address == expected.address &&
             decoded.usable == expected.usable);
}

void requireSame(NeighborMessage const& decoded, NeighborMessage const& expected) {
  ZEM_ASSERT(decoded.ifIndex == expected.ifIndex && decoded.address == expected.address &&
             decoded.mac == expected.mac);
}

// The kernel checks a prefix's length against its address, and the host takes the one that it
// sends; an address that says more cannot be made.
template <class Decoded> std::optional<Decoded> decode(nlmsghdr const& header) {
  // A throw of this kind counts as a refusal, which is what someAddress() expects for too long a
  // prefix. Any other exception escapes and ends the run.
  try {
    return Decoded::decode(header);
  } catch (std::range_error const&) {
    return std::nullopt;
  }
}

// Each message of a datagram, as the host reads them.
void decodeAll(Pelix::Bytes datagram) {
  for (Pelix::NetlinkMessage const& message : Pelix::NetlinkMessages(datagram)) {
    auto const& header = *reinterpret_cast<nlmsghdr const*>(message.bytes().data());
    // Each decoder gets each message whatever its type, so it also meets bodies laid out for the
    // others. The results are dropped: only a crash, a sanitizer's report or a stray exception
    // counts here.
    decode<LinkMessage>(header);
    decode<AddressMessage>(header);
    decode<NeighborMessage>(header);
  }
}

// As the host looks up what it is told of.
class Looking final : public KernelTables::Observer {
public:
  explicit Looking(KernelTables const& tables) : tables_(tables) {}

  void onLink(Zem::String8 const& device) override {
    Vigild::Link const* const link = tables_.link(device);
    // The device may be unknown to the tables by the time of the call. If it is known, the lookups
    // by name and by index must lead to the same object.
    ZEM_ASSERT(link == nullptr || (link->name == device && tables_.link(link->ifIndex) == link));
  }
  void onAddress(Vigild::Link const& link, Pelix::IpGenAddrWithMask const&) override {
    // Compares addresses, not contents: the observer must be handed the tables' own entry, not a
    // copy.
    ZEM_ASSERT(tables_.link(link.ifIndex) == &link);
  }
  void onNeighbor(Vigild::Link const& link, Pelix::IpGenAddr const&) override {
    ZEM_ASSERT(tables_.link(link.ifIndex) == &link);
  }

private:
  KernelTables const& tables_;
};

// Each message of a datagram as a notification.
void notify(KernelTables& tables, Pelix::Bytes datagram) {
  for (Pelix::NetlinkMessage const& message : Pelix::NetlinkMessages(datagram)) {
    // Caught inside the loop, so that one refused message does not keep the rest of the datagram
    // from the tables.
    try {
      tables.handle(*reinterpret_cast<nlmsghdr const*>(message.bytes().data()));
    } catch (std::range_error const&) {
    }
  }
}

template <class Message>
bool holds(std::vector<Message> const& shown, U32 ifIndex, auto const& key) {
  return std::ranges::any_of(shown, [&](Message const& message) {
    return message.ifIndex == ifIndex && message.address == key;
  });
}

// The datagram as the answers of a dump, and the tables made again from it: they hold its links,
// and on those the addresses and the resolved neighbours that it shows, and nothing else.
void dump(KernelTables& tables, Pelix::Bytes datagram) {
  KernelTables::Snapshot shown;
  for (Pelix::NetlinkMessage const& message : Pelix::NetlinkMessages(datagram)) {
    auto const& header = *reinterpret_cast<nlmsghdr const*>(message.bytes().data());
    // What does not decode stays out of the snapshot, so the checks below compare the tables only
    // with what the decoders took. Deletions in the datagram are skipped, as a dump's answers are
    // only of the three types tested here.
    auto const take = [&](auto& into, auto const& decoded) {
      if (decoded) {
        into.push_back(*decoded);
      }
    };
    if (header.nlmsg_type == RTM_NEWLINK) {
      take(shown.links, decode<LinkMessage>(header));
    } else if (header.nlmsg_type == RTM_NEWADDR) {
      take(shown.addresses, decode<AddressMessage>(header));
    } else if (header.nlmsg_type == RTM_NEWNEIGH) {
      take(shown.neighbors, decode<NeighborMessage>(header));
    }
  }
  tables.replaceWith(shown);
  // A set, because a datagram may show one index twice: links 3, 3 and 7 must leave two in the
  // tables. With the sizes equal, finding each held link in the set proves that the two agree.
  std::set<U32> links;
  for (LinkMessage const& link : shown.links) {
    links.insert(link.ifIndex);
  }
  ZEM_ASSERT(tables.links().size() == links.size());
  for (auto const& [ifIndex, link] : tables.links()) {
    ZEM_ASSERT(links.contains(ifIndex) && link.ifIndex == ifIndex);
    // From the tables to the snapshot: nothing may be left from before the dump. The loops after
    // this one go the other way, so that nothing shown is missing.
    for (auto const* held : {&link.addresses4, &link.addresses6}) {
      for (auto const& [address, usable] : *held) {
        ZEM_ASSERT(holds(shown.addresses, ifIndex, address));
      }
    }
    for (auto const& [address, mac] : link.neighbors) {
      ZEM_ASSERT(holds(shown.neighbors, ifIndex, address));
    }
  }
  for (AddressMessage const& address : shown.addresses) {
    // An address on a link that the dump did not show has nowhere to be held, and is passed over;
    // so are such neighbours below.
    if (auto const* link = tables.link(address.ifIndex)) {
      auto const& held = address.address.address().isV4() ? link->addresses4 : link->addresses6;
      ZEM_ASSERT(held.contains(address.address));
    }
  }
  // A neighbour shown twice is as the later showing has it.
  std::map<std::pair<U32, Pelix::IpGenAddr>, bool> resolved;
  for (NeighborMessage const& neighbor : shown.neighbors) {
    resolved[{neighbor.ifIndex, neighbor.address}] = !neighbor.mac.isZero();
  }
  for (auto const& [key, isResolved] : resolved) {
    if (auto const* link = tables.link(key.first)) {
      // Checks both ways: a resolved neighbour must be held, and one whose last showing was
      // unresolved must be absent, even if an earlier showing had a MAC.
      ZEM_ASSERT(link->neighbors.contains(key.second) == isResolved);
    }
  }
}

// Decodes the message alone and undamaged, the only point where the exact result is known, and
// hands its bytes on for the datagram.
template <class Decoded> Octets check(Built<Decoded> built) {
  Octets aligned(built.bytes);
  auto const* header = reinterpret_cast<nlmsghdr const*>(aligned.data());
  auto const decoded = decode<Decoded>(*header);
  ZEM_ASSERT(decoded.has_value() == built.expected.has_value());
  if (decoded) {
    requireSame(*decoded, *built.expected);
  }
  return built.bytes;
}

Octets someMessage(Input& input) {
  switch (input.below(3)) {
  case 0:
    return check(someLink(input));
  case 1:
    return check(someAddress(input));
  default:
    return check(someNeighbor(input));
  }
}

} // namespace
} // namespace Testing

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  Testing::Input input(data, size);
  // The tables outlast each datagram of the input, so notifications and dumps meet what earlier
  // ones left.
  Vigild::KernelTables tables;
  Testing::Looking looking(tables);
  tables.observerIs(&looking);
  do {
    Testing::Octets datagram;
    do {
      Testing::Octets const message = Testing::someMessage(input);
      datagram.insert(datagram.end(), message.begin(), message.end());
    } while (input.oneIn(4));
    Testing::Octets const other = Testing::someMessage(input);
    // Aligned as the host's buffer is.
    Testing::Octets const damaged = input.damaged(datagram, other);
    // Rounded up to whole headers, with at least one even for an empty datagram: 40 bytes take
    // three headers of 16. The view below keeps the true size, so the spare zeros are not parsed.
    std::vector<nlmsghdr> buffer(damaged.size() / sizeof(nlmsghdr) + 1);
    std::ranges::copy(damaged, reinterpret_cast<U8*>(buffer.data()));
    Pelix::Bytes const aligned{reinterpret_cast<U8 const*>(buffer.data()), damaged.size()};
    Testing::decodeAll(aligned);
    // A dump replaces all that the tables hold, so it comes seldom enough for notifications to
    // build up state between two of them.
    if (input.oneIn(8)) {
      Testing::dump(tables, aligned);
    } else {
      Testing::notify(tables, aligned);
    }
  } while (!input.exhausted());
  return 0;
}
