#include "tickdu/core/Receiver.h"

namespace Tickdu {
namespace {

using Kind = TxPacket::Kind;

// The neighbour forwarded it once.
constexpr U8 returnedEchoTtl = Vigil::bfdTtl - 1;

// Beyond this a frame holds only padding.
constexpr std::size_t longestReportedFrame = 2048;

// The agent may have refused the packet, or died with it unread.
constexpr Duration answerPatience = std::chrono::seconds(1);

bool cameBackOnItsLink(TxPacket const& tx, Arrival const& arrival) {
  auto const ifIndex = tx.request.ifIndex();
  return (tx.channel == arrival.channel && ifIndex == arrival.ifIndex) ||
         (tx.channel == defaultChannel && ifIndex == arrival.memberIfIndex);
}

void clearPollAndFinal(Pelix::MutableBytes frame, FrameLayout const& layout) {
  auto* const control = Pelix::mutableOverlay<Vigil::BfdPkt>(frame, layout.bfd.payloadOffset());
  auto header = control->header();
  header.pollIs(false);
  header.finalIs(false);
  control->headerIs(header);
  layout.updateUdpChecksums(frame);
}

} // namespace

void Receiver::receive(Arrival const& arrival, Time arrivedAt) {
  ++counters_.received;
  auto const frame = arrival.frame;
  auto const layout = FrameLayout::parse(frame, arrival.framing);
  auto const* control =
      layout ? Pelix::overlay<Vigil::BfdPkt>(layout->bfd.payload(frame)) : nullptr;
  if (!control) {
    ++counters_.droppedMalformed;
    return;
  }
  if (!layout->ipChecksumsValid(frame) ||
      !(arrival.checksumOffloaded || layout->udpChecksumsValid(frame))) {
    ++counters_.droppedChecksum;
    return;
  }
  auto const disc = control->yourDiscU32();
  Packet const packet{
      arrival, arrivedAt, *layout, *control, transmitter_.find(disc), detector_.find(disc)};
  if (layout->bfd.dstPort == Vigil::bfdEchoPort) {
    receiveEcho(packet);
  } else {
    receiveControl(packet);
  }
}

void Receiver::receiveControl(Packet const& packet) {
  auto const& udp = packet.layout.bfd;
  if (udp.ttl != Vigil::bfdTtl) {
    ++counters_.droppedTtl;
  } else if (Vigil::bfdPktFault(udp.payload(packet.arrival.frame)) != Vigil::BfdPktFault::none) {
    ++counters_.droppedMalformed;
  } else if ((packet.tx && packet.tx->kind == Kind::echo) || !isForUs(packet)) {
    ++counters_.droppedForeign;
  } else if (!packet.rx || packet.control.authentication()) {
    passUpUnmatched(packet);
  } else {
    Detector::refresh(*packet.rx, packet.arrivedAt);
    packet.rx->heardAdminDown = packet.control.stateEnum() == Bfd::OperState::adminDown;
    packet.rx->heardMult = packet.control.detectMult();
    holdToRequirement(packet);
    passUpIfNews(packet);
  }
}

// The neighbour's own echoes come this way too, on their way back to it.
void Receiver::receiveEcho(Packet const& packet) {
  auto const& udp = packet.layout.bfd;
  auto const* tx = packet.tx;
  if (!tx || tx->kind != Kind::echo || udp.ttl != returnedEchoTtl || udp.src != tx->source ||
      udp.dst != tx->source || !isForUs(packet)) {
    ++counters_.droppedForeign;
  } else if (!packet.rx) {
    passUpUnmatched(packet);
  } else {
    Detector::refresh(*packet.rx, packet.arrivedAt);
    if (!cameBackOnItsLink(*tx, packet.arrival)) {
      passUpMatched(packet);
    }
  }
}

// The agent that would slow us down may be dead, restarting or behind. Only the neighbour that we
// send to may ask it: a stranger who knew the discriminator could slow us until the neighbour timed
// us out. A packet from elsewhere leaves the pace to the agent, which judges where it came from.
void Receiver::holdToRequirement(Packet const& packet) {
  if (packet.tx) {
    bool const fromNeighbour = packet.tx->destination == packet.layout.bfd.src;
    transmitter_.require(packet.control.yourDiscU32(),
                         fromNeighbour ? std::chrono::microseconds(packet.control.minRxIntvU32())
                                       : Duration{});
  }
}

bool Receiver::isForUs(Packet const& packet) const {
  auto const& arrival = packet.arrival;
  auto const* tx = packet.tx;
  // Anyone who can route to us can forge the inside of a tunnel, its TTL included, so such a packet
  // speaks only to a tunnel's session.
  if (auto const& tunnel = packet.layout.tunnel) {
    return tunnel->dstPort == Pelix::VxlanHdr::udpPort && (!tx || tx->kind == Kind::tunnel) &&
           environment_.isLocalAddress(arrival.channel, tunnel->dst);
  }
  if (tx && tx->kind == Kind::tunnel) {
    return false; // a vxlan device has unwrapped what we have already seen
  }
  // A member link's entries are spread over two channels.
  if (arrival.memberIfIndex != 0 && (!tx || tx->kind != Kind::routed)) {
    return true;
  }
  Entry const* owner = packet.rx ? static_cast<Entry const*>(packet.rx) : tx;
  return !owner || owner->channel == arrival.channel;
}

Fingerprint Receiver::Packet::fingerprint() const {
  auto const& udp = layout.bfd;
  bool const tunnelled = layout.tunnel.has_value(); // any path will do for it
  return {arrival.channel,
          tunnelled ? 0 : arrival.ifIndex,
          tunnelled ? 0 : arrival.memberIfIndex,
          udp.srcPort,
          udp.dstPort,
          udp.src,
          udp.dst,
          udp.tos,
          control};
}

// A neighbour repeats its Poll until the Final comes. Were each repeat queued for an agent that is
// behind, it would fall further behind, and every Poll would last longer still. A Final waits for
// nothing: the neighbour repeats it only as we repeat our Poll, and an agent that let one pass, as
// too soon to end its Poll or as a standby that has yet to take its sessions over, can end the Poll
// only by a later one. Held back, that would keep the previous detection time for a second more.
bool Receiver::Packet::awaitsAnswer() const {
  return tx && !control.final() && arrivedAt < tx->answerDue && tx->unanswered == fingerprint();
}

void Receiver::passUpIfNews(Packet const& packet) {
  auto const fingerprint = packet.fingerprint();
  auto& session = *packet.rx;
  bool const news =
      session.lastReported != fingerprint || packet.control.poll() || packet.control.final();
  if (news && !packet.awaitsAnswer()) {
    session.lastChange = packet.arrivedAt;
    keepForReplay(packet);
    session.lastReported = passUpMatched(packet) ? std::optional(fingerprint) : std::nullopt;
  }
}

// Should no agent take it. What is told again is what the neighbour said of itself, without its
// Poll or its Final: a Final answers the Poll that was under way when it came, and our Final to a
// Poll would answer the one that the neighbour has under way when it arrives. Either, told later,
// could end a newer Poll than the one that it belongs to (RFC 5880 6.5), and a Poll that is still
// under way is repeated until it is answered.
void Receiver::keepForReplay(Packet const& packet) {
  auto const report = packet.report();
  auto const body = Pelix::bytesOf(report.body);
  auto& kept = packet.rx->lastPacket;
  kept.assign(body.begin(), body.end());
  kept.insert(kept.end(), report.frame.begin(), report.frame.end());
  if (!packet.control.poll() && !packet.control.final()) {
    return;
  }
  if (report.frame.size() < packet.arrival.frame.size()) {
    kept.clear(); // its checksums cover what the report leaves out
  } else {
    clearPollAndFinal(Pelix::MutableBytes(kept).subspan(body.size()), packet.layout);
  }
}

bool Receiver::passUpMatched(Packet const& packet) {
  bool const queued = passUp(packet, packet.rx->channel, Bound::sessionPacket);
  ++(queued ? packet.rx->passedUp : packet.rx->reportsLost);
  return queued;
}

void Receiver::passUpUnmatched(Packet const& packet) {
  if (packet.awaitsAnswer()) {
    return;
  }
  auto const channel = packet.arrival.channel;
  auto& limits = limits_[channel];
  bool const plausible = !packet.control.authentication();
  bool const known = plausible && packet.tx;
  bool const opening = plausible && packet.control.yourDiscU32() == 0;
  auto& limit = known ? limits.knownDiscriminator : opening ? limits.noDiscriminator : limits.junk;
  if (limit.take(packet.arrivedAt)) {
    passUp(packet, channel, known ? Bound::sessionPacket : Bound::strayPacket);
  } else {
    ++counters_.droppedRateLimit;
  }
}

Receiver::Packet::Report Receiver::Packet::report() const {
  auto const frame = arrival.frame.first(std::min(arrival.frame.size(), longestReportedFrame));
  tickd_msg_rx_packet_change body;
  body.discIs(control.yourDiscU32());
  // Without an interface, the agent finds a tunnel's session by the inner source address.
  if (!layout.tunnel) {
    body.ifindexIs(arrival.ifIndex);
    body.member_ifindexIs(arrival.memberIfIndex);
  }
  body.l3_offsetIs(layout.bfd.ipOffset);
  body.bfd_offsetIs(layout.bfd.payloadOffset());
  body.pkt_lenIs(frame.size());
  return {body, frame};
}

bool Receiver::passUp(Packet const& packet, ChannelId channel, Bound bound) {
  auto const report = packet.report();
  bool const queued =
      reporter_.report(channel, bound, {.nlmsg_type = tickd_msg_rx_packet_change::nlType},
                       {Pelix::bytesOf(report.body), report.frame});
  if (queued && packet.tx && packet.tx->kind != Kind::echo) {
    packet.tx->unanswered = packet.fingerprint();
    packet.tx->reportedOn = channel;
    packet.tx->answerDue = packet.arrivedAt + answerPatience;
  }
  return queued;
}

} // namespace Tickdu
