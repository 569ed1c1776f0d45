/*
 * Wraps the socket, netlink attribute and clock calls, with `check` turning a negative result into
 * an exception that carries errno.
 */
#include "tickdu/System.h"

#include <linux/rtnetlink.h>

#include <system_error>

namespace Tickdu {

int check(long result, char const* what) {
  if (result < 0) {
    throw std::system_error(errno, std::generic_category(), what);
  }
  return static_cast<int>(result);
}

Zem::Descriptor openSocket(int domain, int type, int protocol) {
  return Zem::Descriptor(
      check(socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol), "opening a socket"));
}

void sizeReceiveBuffer(Zem::Descriptor const& socket, int bytes) {
  // The forced option needs CAP_NET_ADMIN. If the plain one fails too, nothing is thrown and the
  // socket keeps its size.
  if (setOption(socket, SOL_SOCKET, SO_RCVBUFFORCE, bytes) != 0) {
    setOption(socket, SOL_SOCKET, SO_RCVBUF, bytes);
  }
}

void sizeSendBuffer(Zem::Descriptor const& socket, int bytes) {
  if (setOption(socket, SOL_SOCKET, SO_SNDBUFFORCE, bytes) != 0) {
    setOption(socket, SOL_SOCKET, SO_SNDBUF, bytes);
  }
}

void attachFilter(Zem::Descriptor const& socket, std::span<sock_filter> program) {
  sock_fprog const filter{static_cast<U16>(program.size()), program.data()};
  check(setOption(socket, SOL_SOCKET, SO_ATTACH_FILTER, filter), "attaching a filter");
}

Bytes attribute(Bytes attributes, U16 type) {
  while (auto const* overlay = Pelix::overlay<Pelix::Unaligned<rtattr>>(attributes)) {
    auto const header = overlay->value();
    // A length below that of the header must end the walk: zero would advance it by nothing, for
    // ever.
    if (header.rta_len < sizeof(rtattr) || header.rta_len > attributes.size()) {
      break;
    }
    if ((header.rta_type & NLA_TYPE_MASK) == type) {
      return attributes.first(header.rta_len).subspan(sizeof(rtattr));
    }
    // Lengths leave out the padding: one of 7 has 3 bytes of value, and the next attribute starts
    // at 8. The last may lack its padding, hence the minimum.
    attributes =
        attributes.subspan(std::min<std::size_t>(RTA_ALIGN(header.rta_len), attributes.size()));
  }
  return {};
}

Time monotonicNow() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

} // namespace Tickdu
