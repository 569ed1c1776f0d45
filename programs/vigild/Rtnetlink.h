// One rtnetlink socket in one network namespace, and the three kinds of message that the host
// reads from it, decoded. KernelState owns the sockets.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "pelix/Address.h"
#include "pelix/IntfId.h"

struct mnl_socket;
struct nlmsghdr;

namespace Vigild {

struct LinkMessage {
  static std::optional<LinkMessage> decode(nlmsghdr const& message);

  U32 ifIndex = 0;
  Zem::String8 name;
  Pelix::EthAddr mac;
  U32 master = 0; // the bond or bridge that it is a port of
  bool up = false;

  bool operator==(LinkMessage const&) const = default;
};

struct AddressMessage {
  static std::optional<AddressMessage> decode(nlmsghdr const& message);

  U32 ifIndex = 0;
  Pelix::IpGenAddrWithMask address;
  bool usable = false; // not before duplicate address detection has passed
};

struct NeighborMessage {
  static std::optional<NeighborMessage> decode(nlmsghdr const& message);

  U32 ifIndex = 0;
  Pelix::IpGenAddr address;
  Pelix::EthAddr mac; // zero while unresolved
};

// Failures throw std::system_error.
class Rtnetlink {
public:
  using Handler = std::function<void(nlmsghdr const&)>;

  // `groups` is a mask of RTMGRP_ values; a socket that follows some is not for requests.
  explicit Rtnetlink(Pelix::NamespaceName const& name, unsigned groups = 0);

  int descriptor() const;

  // Hands over one datagram of notifications, if one waits. False when some were lost.
  bool receive(Handler const& handler);
  void discardWaiting();

  // False when the table changed meanwhile, so that entries may have been skipped.
  bool dump(U16 type, Handler const& handler);

  // Has the kernel resolve the neighbour as if a packet waited for it. A link that is down or
  // gone refuses, which is no error.
  void solicit(U32 ifIndex, Pelix::IpGenAddr const& address);

private:
  bool request(nlmsghdr& message, Handler const& handler);

  std::unique_ptr<mnl_socket, int (*)(mnl_socket*)> socket_;
  U32 sequence_ = 0;
};

} // namespace Vigild
