// A bounds-checked walk over the messages of a netlink datagram:
//
//   for (NetlinkMessage const& message : NetlinkMessages(datagram)) { ... }
//
// Both classes are views; the datagram must outlive them.
#pragma once

#include <linux/netlink.h>

#include <iterator>
#include <optional>

#include "pelix/Overlay.h"

namespace Pelix {

class NetlinkMessage {
public:
  // The message that `bytes` start with, unless its length is below a header's or beyond them.
  static std::optional<NetlinkMessage> parse(Bytes bytes);

  nlmsghdr const& header() const { return header_; }
  U16 type() const { return header_.nlmsg_type; }
  U32 seq() const { return header_.nlmsg_seq; }

  // The whole message, and what follows its header.
  Bytes bytes() const { return bytes_; }
  Bytes payload() const { return bytes_.subspan(sizeof header_); }

  // Of an NLMSG_ERROR: 0 for an acknowledgement, else the negated errno. Nothing for a message of
  // another type, or one too short to say.
  std::optional<int> error() const;

private:
  NetlinkMessage() = default;

  nlmsghdr header_{};
  Bytes bytes_;
};

// The walk ends at the first message with an impossible length: nothing behind it can be framed.
class NetlinkMessages {
public:
  class Iterator {
  public:
    explicit Iterator(Bytes rest) : rest_(rest), message_(NetlinkMessage::parse(rest)) {}

    NetlinkMessage const& operator*() const { return *message_; }
    Iterator& operator++();
    bool operator==(std::default_sentinel_t) const { return !message_; }

  private:
    Bytes rest_;
    std::optional<NetlinkMessage> message_;
  };

  explicit NetlinkMessages(Bytes datagram) : datagram_(datagram) {}

  Iterator begin() const { return Iterator(datagram_); }
  static std::default_sentinel_t end() { return {}; }

private:
  Bytes datagram_;
};

} // namespace Pelix
