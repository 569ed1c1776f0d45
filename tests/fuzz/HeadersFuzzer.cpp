// Frames straight into the engine's reading of their headers and checksums, and into the agent's
// reading of what the engine passes up: the frames that the recorded switch received, and those
// that it handed its engine to send, damaged. No engine is built, so an input costs little.
#include <algorithm>
#include <tuple>

#include "engine/ReceivedPacket.h"
#include "fuzz/ControlPacket.h"
#include "fuzz/EngineUnderFuzz.h"
#include "pelix/Checksum.h"
#include "tickdu/core/Frame.h"

namespace Testing {
namespace {

using Pelix::Bytes;
using Tickdu::FrameLayout;
using Tickdu::Framing;

struct Sample {
  Framing framing;
  Octets frame;
};

// A frame of a VLAN's interface: the tag goes between the addresses and the type.
Octets tagged(Octets frame) {
  constexpr std::array<U8, 4> tag{0x81, 0x00, 0x00, 100};
  frame.insert(frame.begin() + (sizeof(Pelix::EthHdr) - sizeof(Pelix::EthType)), tag.begin(),
               tag.end());
  return frame;
}

std::vector<Sample> const& samples() {
  static auto const all = [] {
    auto const& recording = Recording::get();
    std::vector<Sample> found;
    for (auto const& received : recording.frames) {
      Bytes const frame = received.frame;
      found.push_back({Framing::ethernet, received.frame});
      found.push_back({Framing::ethernet, tagged(received.frame)});
      auto const ip = frame.subspan(sizeof(Pelix::EthHdr));
      found.push_back({Framing::ip, {ip.begin(), ip.end()}});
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

// Afterwards the checksums hold, and nothing but them has changed: two bytes of each IPv4 header
// and two of each UDP header.
void requireMendable(FrameLayout const& layout, Framing framing, Bytes frame) {
  Octets mended(frame.begin(), frame.end());
  mendChecksums(mended, framing);
  ZEM_ASSERT(layout.ipChecksumsValid(mended) && layout.udpChecksumsValid(mended));
  auto const restore = [&](size_t offset) {
    std::ranges::copy(frame.subspan(offset, 2),
                      Pelix::MutableBytes(mended).subspan(offset).begin());
  };
  for (auto const& layer : {layout.bfd, layout.tunnel.value_or(layout.bfd)}) {
    restore(layer.udpOffset + 6);
    if (layer.src.isV4()) {
      restore(layer.ipOffset + 10);
    }
  }
  ZEM_ASSERT(std::ranges::equal(mended, frame));
}

// The body is the one that the engine builds for a packet that it passes up, and the agent must
// read at its offsets the addresses, ports and TTL that the engine read.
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
  // The engine completes the IPv4 header of what it is handed to send.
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
  requireMendable(*layout, original.framing, frame);
  auto const payload = layout->bfd.payload(frame);
  auto const pkt = ControlPacket::read(payload);
  ZEM_ASSERT((Vigil::bfdPktFault(payload) == Vigil::BfdPktFault::none) ==
             (pkt && pkt->wellFormed()));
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
