// Frames straight into the engine's reading of their headers and checksums, and into the agent's
// reading of what the engine passes up: the frames that the recorded switch received, and those
// that it handed its engine to send, damaged. The engine holds nothing here, so an input costs
// little.
#include "engine/ReceivedPacket.h"
#include "fuzz/Network.h"
#include "pelix/Checksum.h"
#include "tickdu/core/Frame.h"

namespace Testing {
namespace {

using Pelix::Bytes;
using Tickdu::FrameLayout;
using Tickdu::Framing;
using Tickdu::UdpLayer;

struct Sample {
  Framing framing;
  Octets frame;
};

std::vector<Sample> const& samples() {
  static auto const all = [] {
    auto const& recording = Recording::get();
    std::vector<Sample> found;
    for (auto const& received : recording.frames) {
      found.push_back({Framing::ethernet, received.frame});
      found.push_back(
          {Framing::ip, {received.frame.begin() + sizeof(Pelix::EthHdr), received.frame.end()}});
    }
    for (EngineMessage const& entry : recording.engineEntries) {
      for (auto const& message : Pelix::NetlinkMessages(entry.bytes)) {
        if (message.type() != Vigil::BfdMsgTxSetPacket::nlType) {
          continue;
        }
        auto const& request = *Vigil::bodyOf<Vigil::BfdMsgTxSetPacket>(message);
        bool const l2 = request.type() == Vigil::BfdTxSessionType::txSessionL2;
        auto const frame = Vigil::trailerOf(request);
        found.push_back({l2 ? Framing::ethernet : Framing::ip, {frame.begin(), frame.end()}});
      }
    }
    return found;
  }();
  return all;
}

// The offsets of a datagram that the rest of the engine reads without looking again.
void requireInside(UdpLayer const& layer, size_t frameSize) {
  size_t const ipSize = layer.src.isV4() ? sizeof(Pelix::IpHdr) : sizeof(Pelix::Ip6Hdr);
  ZEM_ASSERT(layer.src.isV4() == layer.dst.isV4());
  ZEM_ASSERT(layer.ipOffset + ipSize <= layer.udpOffset);
  ZEM_ASSERT(layer.payloadOffset() <= layer.end && layer.end <= frameSize);
}

void requireSound(FrameLayout const& layout, Bytes frame) {
  requireInside(layout.bfd, frame.size());
  if (auto const& tunnel = layout.tunnel) {
    requireInside(*tunnel, frame.size());
    ZEM_ASSERT(tunnel->payloadOffset() + sizeof(Pelix::VxlanHdr) + sizeof(Pelix::EthHdr) <=
               layout.bfd.ipOffset);
    ZEM_ASSERT(layout.bfd.end <= tunnel->end && layout.bfd.dstPort == Vigil::bfdControlPort);
  }
}

// The checksums of the IP headers and of the UDP headers, each of two bytes.
std::vector<size_t> checksumOffsets(FrameLayout const& layout) {
  std::vector<size_t> offsets;
  for (UdpLayer const* layer : {&layout.bfd, layout.tunnel ? &*layout.tunnel : nullptr}) {
    if (layer && layer->src.isV4()) {
      offsets.push_back(layer->ipOffset + 10);
    }
    if (layer) {
      offsets.push_back(layer->udpOffset + 6);
    }
  }
  return offsets;
}

// As the engine does for what it sends, and as the fuzzers of the engine do for what they feed it:
// afterwards the checksums hold, and nothing but them has changed.
void requireMendable(FrameLayout const& layout, Bytes frame) {
  Octets mended(frame.begin(), frame.end());
  for (UdpLayer const* layer : {&layout.bfd, layout.tunnel ? &*layout.tunnel : nullptr}) {
    if (layer) {
      Tickdu::completeIpHeader(Pelix::MutableBytes(mended).subspan(layer->ipOffset));
    }
  }
  layout.updateUdpChecksums(mended);
  ZEM_ASSERT(layout.ipChecksumsValid(mended) && layout.udpChecksumsValid(mended));
  for (size_t const offset : checksumOffsets(layout)) {
    for (size_t const byte : {offset, offset + 1}) {
      mended[byte] = frame[byte];
    }
  }
  ZEM_ASSERT(std::ranges::equal(mended, frame));
}

// The engine passes a packet up with its offsets, and the agent must read there what the engine
// did.
void requireReadByTheAgent(FrameLayout const& layout, Bytes frame) {
  tickd_msg_rx_packet_change body;
  body.l3_offsetIs(layout.bfd.ipOffset);
  body.bfd_offsetIs(layout.bfd.payloadOffset());
  body.pkt_lenIs(frame.size());
  Octets message(Pelix::bytesOf(body).begin(), Pelix::bytesOf(body).end());
  message.insert(message.end(), frame.begin(), frame.end());
  auto const packet =
      Vigil::ReceivedPacket::parse(*Pelix::overlay<tickd_msg_rx_packet_change>(message));
  ZEM_ASSERT(packet);
  auto const& bfd = layout.bfd;
  ZEM_ASSERT(std::tie(packet->srcIp, packet->dstIp, packet->srcPort, packet->dstPort) ==
             std::tie(bfd.src, bfd.dst, bfd.srcPort, bfd.dstPort));
  ZEM_ASSERT(packet->ttl == bfd.ttl && packet->tos == bfd.tos);
  ZEM_ASSERT(packet->payload.data() == message.data() + sizeof body + bfd.payloadOffset());
}

void read(Input& input) {
  auto const& original = input.pick(samples());
  Octets const frame = input.damaged(original.frame, input.pick(samples()).frame);
  if (original.framing == Framing::ip && Tickdu::startsWithHeader(frame, Framing::ip)) {
    Octets completed = frame;
    Tickdu::completeIpHeader(completed);
    auto const* ip = Pelix::overlay<Pelix::IpHdr>(completed);
    ZEM_ASSERT(ip->version() != 4 ||
               Pelix::ipChecksumValid(Bytes(completed).first(ip->headerLength())));
  }
  auto const layout = FrameLayout::parse(frame, original.framing);
  if (!layout) {
    return;
  }
  requireSound(*layout, frame);
  requireMendable(*layout, frame);
  auto const payload = layout->bfd.payload(frame);
  Vigil::bfdPktFault(payload);
  if (Pelix::overlay<Vigil::BfdPkt>(payload)) {
    requireReadByTheAgent(*layout, frame);
  }
}

} // namespace
} // namespace Testing

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  Testing::Input input(data, size);
  do {
    Testing::read(input);
  } while (!input.exhausted());
  return 0;
}
