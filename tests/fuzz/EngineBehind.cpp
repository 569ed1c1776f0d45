#include "fuzz/EngineBehind.h"

#include <cstring>

#include "pelix/Netlink.h"

namespace Testing {
namespace {

constexpr Tickdu::Port agentPort = 7;

} // namespace

EngineBehind::EngineBehind(FakeDemux& demux, Zem::TimeSource const& clock)
    : demux_(demux), clock_(clock) {
  demux_.engine = [this](L3::VrfName const& vrf, nlmsghdr const& request) { take(vrf, request); };
}

// Each VRF is a channel of its own, as each has its namespace.
void EngineBehind::take(L3::VrfName const& vrf, nlmsghdr const& request) {
  Tickdu::ChannelId const channel =
      vrf == L3::VrfName::defaultVrf() ? Tickdu::defaultChannel : Tickdu::ChannelId(1);
  Tickdu::Time const now = clock_.monotonic();
  engine_.request(channel, agentPort, {reinterpret_cast<U8 const*>(&request), request.nlmsg_len},
                  now);
  engine_.run(now);
}

// Of what the engine says, only its answers matter here: every one must be a success.
Tickdu::Delivery EngineBehind::deliver(Tickdu::ChannelId, Tickdu::Port, Pelix::Bytes datagram) {
  for (auto const& message : Pelix::NetlinkMessages(datagram)) {
    if (message.type() != NLMSG_ERROR) {
      continue;
    }
    nlmsgerr answer;
    ZEM_ASSERT(message.payload().size() == sizeof answer);
    std::memcpy(&answer, message.payload().data(), sizeof answer);
    ZEM_ASSERT_TEXT(answer.error == 0,
                    fmt::format("the engine refuses request {} of type {}: error {}",
                                answer.msg.nlmsg_seq, answer.msg.nlmsg_type, -answer.error));
  }
  return Tickdu::Delivery::delivered;
}

} // namespace Testing
