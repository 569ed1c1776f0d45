/*
 * Frames netlink messages one by one, the iterator parsing afresh whatever follows the current
 * one.
 */
#include "pelix/Netlink.h"

#include <algorithm>
#include <cstring>

namespace Pelix {

std::optional<NetlinkMessage> NetlinkMessage::parse(Bytes bytes) {
  if (bytes.size() < sizeof(nlmsghdr)) {
    return std::nullopt;
  }
  NetlinkMessage message;
  std::memcpy(&message.header_, bytes.data(), sizeof(nlmsghdr));
  size_t length = message.header_.nlmsg_len;
  // A length of 0 would otherwise keep the walk on the same message for ever.
  if (length < sizeof(nlmsghdr) || length > bytes.size()) {
    return std::nullopt;
  }
  message.bytes_ = bytes.first(length);
  return message;
}

std::optional<int> NetlinkMessage::error() const {
  auto const* code = overlay<Unaligned<int>>(payload());
  if (type() != NLMSG_ERROR || !code) {
    return std::nullopt;
  }
  return code->value();
}

NetlinkMessages::Iterator& NetlinkMessages::Iterator::operator++() {
  // The last message of a datagram need not be padded.
  size_t step = std::min<size_t>(NLMSG_ALIGN(message_->bytes().size()), rest_.size());
  // A final 21-byte message aligns to 24 but steps 21; the empty rest parses to nothing and ends
  // the walk.
  return *this = Iterator(rest_.subspan(step));
}

} // namespace Pelix
