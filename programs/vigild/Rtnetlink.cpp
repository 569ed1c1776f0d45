/*
 * Decodes the kernel's link, address and neighbour messages, and carries requests and
 * notifications over a routing socket. Each decode() passes its message through Parsed, which
 * copies the fixed header and indexes the attributes, and then turns away what has the wrong
 * family or lacks a name or address. dump() and solicit() build a message and leave it to
 * request(), which blocks until the answer has ended, while receive() and discardWaiting() return
 * at once when nothing waits. No decoder looks at nlmsg_type, so telling a new entry from a
 * deleted one is up to the caller.
 */
#include "vigild/Rtnetlink.h"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <system_error>

#include "pelix/Namespace.h"

namespace Vigild {
namespace {

using Bytes = std::span<U8 const>;

// Aligned because messages are built and read in place as nlmsghdr. The bytes start uninitialised:
// libmnl zeroes the headers it puts there, and readers stop at the received size.
struct Buffer {
  alignas(nlmsghdr) std::array<char, 32768> bytes;
};

[[noreturn]] void fail(int error, std::string const& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The fixed header of a message and the attributes behind it, up to type `last`.
template <class Header, U16 last> class Parsed {
public:
  // A payload shorter than the header leaves the header zero and the attributes empty. The
  // decoders then return nothing, since family 0 is not an IP family and a link needs a name.
  explicit Parsed(nlmsghdr const& message) {
    if (mnl_nlmsg_get_payload_len(&message) >= sizeof(Header)) {
      std::memcpy(&header, mnl_nlmsg_get_payload(&message), sizeof(Header));
      mnl_attr_parse(&message, sizeof(Header), keep, this);
    }
  }

  // `type` must not exceed `last`. An absent attribute gives an empty span, and a span points into
  // the message, so it lasts only as long as the message's buffer.
  Bytes operator[](U16 type) const { return attributes_[type]; }

  // Zero unless the attribute is there and has the size of a T.
  template <class T> T as(U16 type) const {
    T value{};
    if (attributes_[type].size() == sizeof value) {
      // Copied rather than cast, as netlink aligns attributes to four bytes only.
      std::memcpy(&value, attributes_[type].data(), sizeof value);
    }
    return value;
  }

  Header header{};

private:
  static int keep(nlattr const* attribute, void* self) {
    // A kernel may send types above `last`, for which the array has no slot. Of a type that occurs
    // twice, the later one stays.
    if (U16 const type = mnl_attr_get_type(attribute); type <= last) {
      static_cast<Parsed*>(self)->attributes_[type] = {
          static_cast<U8 const*>(mnl_attr_get_payload(attribute)),
          mnl_attr_get_payload_len(attribute)};
    }
    return MNL_CB_OK;
  }

  std::array<Bytes, last + 1> attributes_;
};

bool isIp(U8 family) {
  return family == AF_INET || family == AF_INET6;
}

template <class Visit> void forEachMessage(Buffer const& buffer, ssize_t size, Visit visit) {
  int rest = int(size);
  for (auto const* message = reinterpret_cast<nlmsghdr const*>(buffer.bytes.data());
       mnl_nlmsg_ok(message, rest); message = mnl_nlmsg_next(message, &rest)) {
    visit(*message);
  }
}

// A socket stays in the namespace it was created in, so the scope has to last only for the open. A
// null result is left to the constructor to report.
mnl_socket* openIn(Pelix::NamespaceName const& name) {
  Pelix::NamespaceScope const scope(name);
  if (!scope) {
    fail(scope.error(), fmt::format("cannot enter the network namespace \"{}\"", name));
  }
  return mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
}

} // namespace

std::optional<LinkMessage> LinkMessage::decode(nlmsghdr const& message) {
  Parsed<ifinfomsg, IFLA_MASTER> const link(message);
  Bytes const name = link[IFLA_IFNAME];
  // A bridge announces and deletes its ports under a family of its own; the devices stay.
  if (link.header.ifi_family != AF_UNSPEC || name.empty()) {
    return std::nullopt;
  }
  // Both flags are required: a link that is enabled but has no carrier has IFF_UP alone, and 0x1 &
  // 0x41 is not 0x41, so it counts as down.
  constexpr unsigned up = IFF_UP | IFF_RUNNING;
  return LinkMessage{.ifIndex = U32(link.header.ifi_index),
                     .name = {name.begin(), std::ranges::find(name, 0)},
                     .mac = Pelix::EthAddr(link.as<Pelix::EthAddr::Octets>(IFLA_ADDRESS)),
                     .master = link.as<U32>(IFLA_MASTER),
                     .up = (link.header.ifi_flags & up) == up};
}

std::optional<AddressMessage> AddressMessage::decode(nlmsghdr const& message) {
  Parsed<ifaddrmsg, IFA_LOCAL> const parsed(message);
  // On a point-to-point link IFA_ADDRESS is the far end's.
  auto const address =
      Pelix::IpGenAddr::fromBytes(parsed[parsed[IFA_LOCAL].empty() ? IFA_ADDRESS : IFA_LOCAL]);
  if (!isIp(parsed.header.ifa_family) || !address) {
    return std::nullopt;
  }
  return AddressMessage{.ifIndex = parsed.header.ifa_index,
                        .address = {*address, parsed.header.ifa_prefixlen},
                        .usable =
                            (parsed.header.ifa_flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0};
}

std::optional<NeighborMessage> NeighborMessage::decode(nlmsghdr const& message) {
  Parsed<ndmsg, NDA_LLADDR> const parsed(message);
  auto const address = Pelix::IpGenAddr::fromBytes(parsed[NDA_DST]);
  // A proxy entry is an address that this host answers for, not a neighbour.
  if (!isIp(parsed.header.ndm_family) || !address || address->isMulticast() ||
      (parsed.header.ndm_flags & NTF_PROXY) != 0) {
    return std::nullopt;
  }
  NeighborMessage neighbor{.ifIndex = U32(parsed.header.ndm_ifindex), .address = *address};
  // NUD_INCOMPLETE and NUD_FAILED are left out, so such a neighbour is still returned, but with a
  // zero MAC. A stale entry keeps its address, because the kernel goes on using it while it
  // checks.
  constexpr U16 resolved =
      NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE;
  if ((parsed.header.ndm_state & resolved) != 0) {
    neighbor.mac = Pelix::EthAddr(parsed.as<Pelix::EthAddr::Octets>(NDA_LLADDR));
  }
  return neighbor;
}

Rtnetlink::Rtnetlink(Pelix::NamespaceName const& name, unsigned groups)
    : socket_(openIn(name), mnl_socket_close) {
  if (!socket_ || mnl_socket_bind(socket_.get(), groups, MNL_SOCKET_AUTOPID) != 0) {
    fail(errno, "cannot open a routing socket");
  }
  // A larger buffer only makes the next overflow rarer, so a refusal does no harm.
  int const size = 4 << 20;
  // SO_RCVBUFFORCE needs CAP_NET_ADMIN but may pass the system's limit; SO_RCVBUF is cut down to
  // that limit.
  if (setsockopt(descriptor(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    setsockopt(descriptor(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
}

int Rtnetlink::descriptor() const {
  return mnl_socket_get_fd(socket_.get());
}

bool Rtnetlink::receive(Handler const& handler) {
  Buffer buffer;
  ssize_t const size =
      recv(descriptor(), buffer.bytes.data(), buffer.bytes.size(), MSG_DONTWAIT | MSG_TRUNC);
  // ENOBUFS is how the kernel reports that it dropped notifications. An empty queue ends here too,
  // with EAGAIN, and gives true without a call of the handler.
  if (size < 0) {
    return errno != ENOBUFS;
  }
  // With MSG_TRUNC the size is that of the whole datagram, so a larger one than the buffer shows
  // that its tail was cut off.
  if (size > std::ssize(buffer.bytes)) {
    return false;
  }
  forEachMessage(buffer, size, handler);
  return true;
}

void Rtnetlink::discardWaiting() {
  // Reading no bytes still takes a whole datagram off the queue. An overflow report does not end
  // the loop, since datagrams may wait behind it.
  while (recv(descriptor(), nullptr, 0, MSG_DONTWAIT | MSG_TRUNC) >= 0 || errno == ENOBUFS) {
  }
}

bool Rtnetlink::dump(U16 type, Handler const& handler) {
  Buffer buffer;
  nlmsghdr* const message = mnl_nlmsg_put_header(buffer.bytes.data());
  message->nlmsg_type = type;
  message->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // The extra header is zeroed, so its family is AF_UNSPEC and the dump is not limited to one
  // family.
  mnl_nlmsg_put_extra_header(message, sizeof(rtgenmsg));
  return request(*message, handler);
}

void Rtnetlink::solicit(U32 ifIndex, Pelix::IpGenAddr const& address) {
  Buffer buffer;
  nlmsghdr* const message = mnl_nlmsg_put_header(buffer.bytes.data());
  // NTF_USE starts the resolution, and NLM_F_CREATE lets it work for a neighbour that has no entry
  // yet. NLM_F_ACK makes the kernel answer in any case; without it request() would wait for an end
  // that never comes.
  message->nlmsg_type = RTM_NEWNEIGH;
  message->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE;
  *static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ndmsg))) = {
      .ndm_family = U8(address.isV4() ? AF_INET : AF_INET6),
      .ndm_ifindex = int(ifIndex),
      .ndm_flags = NTF_USE};
  mnl_attr_put(message, NDA_DST, address.bytes().size(), address.bytes().data());
  request(*message, [](nlmsghdr const&) {});
}

// Reads the answer to its end, whatever comes of it: the socket takes no request before that.
bool Rtnetlink::request(nlmsghdr& message, Handler const& handler) {
  message.nlmsg_seq = ++sequence_;
  if (mnl_socket_sendto(socket_.get(), &message, message.nlmsg_len) < 0) {
    fail(errno, "cannot write to a routing socket");
  }
  // An acknowledgement is an NLMSG_ERROR as well, with error 0, so a request with NLM_F_ACK gives
  // false even when it succeeds. solicit() therefore ignores the result.
  bool sound = true;
  for (bool ended = false; !ended;) {
    Buffer buffer;
    ssize_t const size =
        mnl_socket_recvfrom(socket_.get(), buffer.bytes.data(), buffer.bytes.size());
    // After EINTR the size is -1, which forEachMessage takes as no messages, and the loop reads
    // again.
    if (size < 0 && errno != EINTR) {
      fail(errno, "cannot read from a routing socket");
    }
    forEachMessage(buffer, size, [&](nlmsghdr const& answer) {
      // Skips what is left of the answer to another request. The handler also gets the closing
      // NLMSG_DONE or NLMSG_ERROR.
      if (mnl_nlmsg_seq_ok(&answer, sequence_)) {
        sound &= (answer.nlmsg_flags & NLM_F_DUMP_INTR) == 0 && answer.nlmsg_type != NLMSG_ERROR;
        ended |= answer.nlmsg_type == NLMSG_DONE || answer.nlmsg_type == NLMSG_ERROR;
        handler(answer);
      }
    });
  }
  return sound;
}

} // namespace Vigild
