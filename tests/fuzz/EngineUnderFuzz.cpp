#include "fuzz/EngineUnderFuzz.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engine/ReceivedPacket.h"
#include "pelix/Checksum.h"
#include "tickdu/core/Frame.h"

namespace Testing {
namespace {

using Tickdu::Framing;

constexpr Tickdu::Port agentPort = 7;

// Those of what the engine passes up.
constexpr std::array bfdPorts{Vigil::bfdControlPort, Vigil::bfdEchoPort, Vigil::bfdMicroPort};

// One past what the tightest of the engine's rate limits lets through at once. A flood costs as
// many receptions as it has copies, as much as forty inputs without one. When every frame could
// bring one, mutation spread them over the corpus, so one input in 128 has one, in its first frame.
constexpr int floodSize = 1001;

Tickdu::ChannelId channelOf(std::string const& netns) {
  return netns == Pelix::DEFAULT_NS ? Tickdu::defaultChannel : 1;
}

// Field by field: memcmp would go through the sanitizer and the fuzzer's hook at every offset.
bool holdsHeader(Pelix::Bytes datagram, nlmsghdr const& header) {
  for (size_t offset = 0; offset + sizeof header <= datagram.size(); offset += NLMSG_ALIGNTO) {
    nlmsghdr candidate;
    std::memcpy(&candidate, datagram.data() + offset, sizeof candidate);
    if (candidate.nlmsg_seq == header.nlmsg_seq && candidate.nlmsg_len == header.nlmsg_len &&
        candidate.nlmsg_type == header.nlmsg_type && candidate.nlmsg_flags == header.nlmsg_flags &&
        candidate.nlmsg_pid == header.nlmsg_pid) {
      return true;
    }
  }
  return false;
}

Octets asOctets(auto const& message) {
  Pelix::Bytes const bytes(reinterpret_cast<U8 const*>(&message), sizeof message);
  return {bytes.begin(), bytes.end()};
}

} // namespace

EngineUnderFuzz::EngineUnderFuzz(Input& input, Start start)
    : input_(input), floods_(start == Start::recorded && input.oneIn(128)) {
  if (start == Start::recorded) {
    for (EngineMessage const& entry : recording_.engineEntries) {
      request(channelOf(entry.netns), agentPort, entry.bytes);
    }
    run();
  }
}

void EngineUnderFuzz::receiveFrame() {
  auto const& original = input_.pick(recording_.frames);
  auto const& other = input_.pick(recording_.frames);
  auto const& link = input_.oneIn(8) ? other : original;
  Framing const framing = input_.oneIn(8) ? Framing::ip : Framing::ethernet;
  auto const kept =
      Pelix::Bytes(original.frame).subspan(framing == Framing::ip ? sizeof(Pelix::EthHdr) : 0);
  Octets frame = input_.damaged({kept.begin(), kept.end()}, other.frame);
  if (!input_.oneIn(8)) {
    mendChecksums(frame, framing);
  }
  Tickdu::Arrival const arrival{
      channelOf(link.netns), link.ifIndex, link.memberIfIndex, framing, frame, input_.oneIn(8)};
  for (int copies = std::exchange(floods_, false) ? floodSize : 1; copies > 0; --copies) {
    engine_.receive(arrival, now_);
  }
  run();
}

EngineMessage EngineUnderFuzz::someRequest() {
  namespace Control = Pelix::EngineControl;
  if (!input_.oneIn(8)) {
    return input_.pick(input_.pick(recording_.requests).second);
  }
  auto const type = Control::Type(U16(Control::Type::attach) + input_.below(8));
  return {.netns = Pelix::DEFAULT_NS, .bytes = asOctets(Control::Request(type, 1, "red"))};
}

void EngineUnderFuzz::takeRequest() {
  EngineMessage const original = someRequest();
  EngineMessage const other = someRequest();
  Octets datagram = input_.damaged(original.bytes, other.bytes);
  if (datagram.size() >= sizeof(nlmsghdr) && !input_.oneIn(8)) {
    std::ranges::copy(asOctets(U32(datagram.size())), datagram.begin());
  }
  if (input_.oneIn(8)) {
    datagram.insert(datagram.end(), other.bytes.begin(), other.bytes.end());
  }
  // Named first, as the order of a call's arguments is the compiler's to choose.
  auto const channel = channelOf((input_.oneIn(8) ? other : original).netns);
  auto const port = agentPort + input_.oneIn(8);
  request(channel, port, datagram);
  while (auto const hostRequest = engine_.takeHostRequest()) {
    ZEM_ASSERT(hostRequest->request.name.back() == '\0');
    engine_.answer(*hostRequest, 0);
  }
  if (!input_.oneIn(4)) {
    run();
  }
}

void EngineUnderFuzz::request(Tickdu::ChannelId channel, Tickdu::Port port, Pelix::Bytes datagram) {
  asked_.emplace_back(datagram.begin(), datagram.end());
  engine_.request(channel, port, datagram, now_);
}

// An answer repeats the header of its request, which began at an aligned offset of a datagram.
bool EngineUnderFuzz::wasAsked(nlmsghdr const& header) const {
  return std::any_of(asked_.rbegin(), asked_.rend(),
                     [&](Octets const& datagram) { return holdsHeader(datagram, header); });
}

void EngineUnderFuzz::sufferMishap() {
  switch (input_.below(5)) {
  case 0:
    return engine_.noteOverrun(now_);
  case 1:
    return engine_.holdExpiries(now_ + input_.pause());
  case 2:
    return engine_.detach(channelOf("red"));
  case 3:
    sendsFail_ = !sendsFail_;
    return;
  default:
    delivery_ = Tickdu::Delivery(input_.below(3));
  }
}

// In a few leaps, of which the last may be late for many things.
void EngineUnderFuzz::passTime() {
  Tickdu::Time const end = now_ + input_.pause();
  for (int leaps = 8; now_ < end; --leaps) {
    now_ = leaps > 0 ? std::clamp(engine_.nextRun(), now_, end) : end;
    run();
  }
}

void EngineUnderFuzz::run() {
  for (int runs = 0; runs == 0 || engine_.nextRun() <= now_; ++runs) {
    ZEM_ASSERT_TEXT(runs < 100, "the engine spins");
    engine_.run(now_);
  }
}

void EngineUnderFuzz::transmit(std::span<Tickdu::Departure> departures) {
  for (Tickdu::Departure& departure : departures) {
    ZEM_ASSERT(Tickdu::startsWithHeader(departure.frame, departure.framing));
    departure.failed = sendsFail_;
  }
}

Tickdu::Delivery EngineUnderFuzz::deliver(Tickdu::ChannelId, Tickdu::Port, Pelix::Bytes datagram) {
  size_t framed = 0;
  for (auto const& message : Pelix::NetlinkMessages(datagram)) {
    framed += NLMSG_ALIGN(message.bytes().size());
    if (message.type() == tickd_msg_rx_packet_change::nlType) {
      auto const* const body = Vigil::bodyOf<tickd_msg_rx_packet_change>(message);
      auto const packet = body ? Vigil::ReceivedPacket::parse(*body) : std::nullopt;
      // What the offsets point at must be the datagram that the engine took for BFD.
      ZEM_ASSERT(packet && std::ranges::find(bfdPorts, packet->dstPort) != bfdPorts.end());
    } else if (message.type() == NLMSG_ERROR) {
      nlmsgerr answer;
      ZEM_ASSERT(message.payload().size() == sizeof answer);
      std::memcpy(&answer, message.payload().data(), sizeof answer);
      ZEM_ASSERT(answer.error <= 0);
      ZEM_ASSERT_TEXT(wasAsked(answer.msg), "the engine answers a request that nobody made");
    }
  }
  ZEM_ASSERT(framed == NLMSG_ALIGN(datagram.size()));
  return delivery_;
}

bool EngineUnderFuzz::isLocalAddress(Tickdu::ChannelId, Pelix::IpGenAddr const& address) const {
  return address.bytes().back() == 1;
}

void mendChecksums(Pelix::MutableBytes frame, Framing framing) {
  if (auto const layout = Tickdu::FrameLayout::parse(frame, framing)) {
    for (auto const& layer : {layout->bfd, layout->tunnel.value_or(layout->bfd)}) {
      Tickdu::completeIpHeader(frame.subspan(layer.ipOffset));
    }
    layout->updateUdpChecksums(frame);
  }
}

} // namespace Testing
