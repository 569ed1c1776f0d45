/*
 * Builds the packets and requests that tests give the engine, and stands in for the world around
 * it. The fixture moves the clock by hand: a request or frame goes in, the engine runs at that
 * same instant, and its output comes back through transmit and deliver, which append to the
 * records. The helpers read those records, and some remove what they read, so that later checks do
 * not meet it again.
 */
#include "tickdu/EngineFixture.h"

#include "pelix/Checksum.h"

namespace Tickdu {
namespace {

using namespace Pelix;
using namespace Vigil;

Buffer prepended(auto const& header, Bytes rest) {
  Buffer bytes(sizeof header + rest.size());
  std::ranges::copy(rest, std::ranges::copy(bytesOf(header), bytes.begin()).out);
  return bytes;
}

Buffer inUdp(TestPacket const& packet, UdpPort dstPort, Bytes payload) {
  UdpHdr udp;
  udp.srcPortIs(packet.srcPort);
  udp.dstPortIs(dstPort);
  udp.lengthIs(sizeof udp + payload.size());
  IpHdr ip;
  ip.versionAndLengthIs(IpHdr::version4WithoutOptions);
  ip.totalLengthIs(sizeof ip + udp.length());
  ip.ttlIs(packet.ttl);
  ip.protocolIs(IpProto::udp);
  ip.srcIs(packet.src);
  ip.dstIs(packet.dst);
  // Comes after the other fields because it covers them.
  ip.checksumIs(internetChecksum(bytesOf(ip)));
  auto datagram = prepended(udp, payload);
  updateUdpChecksum(ip, datagram);
  return prepended(ip, datagram);
}

} // namespace

TestPacket::TestPacket(U32 yourDisc) {
  control.headerIs(Bfd::BfdHeader(0x20C0'0318));
  control.myDiscIs(Bfd::Discriminator(99));
  control.yourDiscIs(Bfd::Discriminator(yourDisc));
}

Buffer TestPacket::ip() const {
  return inUdp(*this, dstPort, bytesOf(control));
}

Buffer TestPacket::ethernet() const {
  EthHdr header;
  header.typeIs(EthType::ip);
  return prepended(header, ip());
}

Buffer TestPacket::tunnelled() const {
  return inUdp(*this, VxlanHdr::udpPort, prepended(VxlanHdr(), ethernet()));
}

TxSet txSet(U32 disc, Duration period, Buffer frame, Framing framing) {
  auto request = about<BfdMsgTxSetPacket>(disc);
  request.trailer = frame.empty() ? TestPacket(disc).ip() : frame;
  auto& body = request.body;
  body.ifIndexIs(eth1);
  body.typeIs(framing == Framing::ip ? BfdTxSessionType::txSessionIp
                                     : BfdTxSessionType::txSessionL2);
  body.jitterTypeIs(BfdTxJitterType::txJitter75);
  body.periodIs(period / 1us);
  // The frame has to end in the control packet, whatever is wrapped around it. For plain IP the
  // offset is 28: 20 bytes of IPv4 header and 8 of UDP.
  body.latchOffsetIs(request.trailer.size() - sizeof(BfdPkt));
  body.latchPeriodIs(1s / 1us);
  body.latchStateIs(Bfd::OperState::down);
  body.packetLengthIs(request.trailer.size());
  return request;
}

RxSet rxSet(U32 disc, Duration period) {
  BfdMessage<BfdMsgSessionFailure> failure;
  failure.body.headerIs(disc);
  failure.body.intfIdIs(0x1122'3344'5566'7788);
  failure.body.diagnosticIs(Bfd::BfdDiagnostics::controlDetectionTimeExpired);
  auto request = about<BfdMsgRxSetSession>(disc);
  // The trailer is the whole failure message, netlink header included, which the engine sends as
  // it stands when the timer expires.
  request.trailer = prepended(failure, {});
  auto& body = request.body;
  body.timerActiveIs(true);
  body.multiplierIs(3);
  body.latchDiagnosticIs(Bfd::BfdDiagnostics::controlDetectionTimeExpired);
  body.latchTxPacket0Is(disc);
  body.periodIs(period / 1us);
  body.failurePacketLengthIs(sizeof failure);
  return request;
}

TestRequest<BfdMsgChannelSync> syncRequest(U32 flags) {
  TestRequest<BfdMsgChannelSync> request;
  request.body.flagsIs(flags);
  return request;
}

int EngineFixture::ask(Bytes datagram, ChannelId channel, Port port) {
  engine.request(channel, port, datagram, now);
  engine.run(now);
  auto const answers = take(NLMSG_ERROR);
  EXPECT_EQ(answers.size(), 1);
  // The first word of the answer is a negated errno read as unsigned: 0xFFFFFFEA becomes -22 and
  // so 22, while an acknowledgement gives 0. With no answer the result is -1, which is no errno.
  return answers.empty() ? -1 : -static_cast<int>(answers.back());
}

bool EngineFixture::hear(Buffer const& frame, Arrival arrival) {
  auto const before = said.size();
  arrival.frame = frame;
  engine.receive(arrival, now);
  engine.run(now);
  return said.size() > before;
}

// Stops at each instant when the engine wants to run, so that records carry exact times. A run due
// right at the end is included. The clock never goes back for one that is overdue.
void EngineFixture::advance(Duration duration) {
  auto const end = now + duration;
  while (engine.nextRun() <= end) {
    now = std::max(now, engine.nextRun());
    engine.run(now);
  }
  now = end;
}

std::vector<U32> EngineFixture::take(U16 type) {
  std::vector<U32> words;
  for (auto const& message : said) {
    if (message.type == type) {
      words.push_back(message.firstWord());
    }
  }
  std::erase_if(said, [&](Said const& message) { return message.type == type; });
  return words;
}

BfdMsgRxStats EngineFixture::rxStats(U32 disc) {
  tell(about<BfdMsgGetStats>(disc));
  auto const stats = said.back().body<BfdMsgRxStats>();
  // The reply is two messages with these statistics last. They are copied out above, before both
  // are dropped.
  said.resize(said.size() - 2);
  return stats;
}

void EngineFixture::transmit(std::span<Departure> departures) {
  for (auto& departure : departures) {
    // On a dead link the engine is told of the failure and nothing is recorded.
    departure.failed = !linkWorks;
    if (linkWorks) {
      sent.push_back({now, {departure.frame.begin(), departure.frame.end()}});
    }
  }
}

Delivery EngineFixture::deliver(ChannelId channel, Port port, Bytes datagram) {
  EXPECT_LE(datagram.size(), 64 << 10);
  // A port that no test has listed gets a zero entry here, which counts as delivered. Messages
  // that share a datagram get the same number.
  if (sockets[port] == Delivery::delivered) {
    ++datagrams_;
    for (auto const& message : NetlinkMessages(datagram)) {
      auto const bytes = message.bytes();
      said.push_back({channel, port, datagrams_, message.type(), {bytes.begin(), bytes.end()}});
    }
  }
  return sockets[port];
}

} // namespace Tickdu
