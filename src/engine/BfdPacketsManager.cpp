#include "engine/BfdPacketsManager.h"

#include "pelix/Checksum.h"
#include "zem/Error.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("BfdMsg");

namespace Vigil {
namespace {

using Pelix::AddressFamily;

// Class selector 6, so that congestion drops other traffic first (RFC 4594 section 3.2).
constexpr U8 networkControlTos = 0xC0;

template <class Body> constexpr size_t messageLength = sizeof(nlmsghdr) + sizeof(Body);

template <class Body> Zem::Ptr<Pelix::Pkt> const& sharedRequest() {
  static auto const request = [] {
    auto buffer = Pelix::Pkt::withCapacity(messageLength<Body>);
    buffer->template prepend<Body>();
    appendNlHeader(buffer, Body::nlType);
    return buffer;
  }();
  return request;
}

} // namespace

BfdPacketsManager::BfdPacketsManager(Bfd::Peer const& peer, HeadersInfo const& headersInfo)
    : peer_(peer), headersInfo_(headersInfo) {
  handleInitialized();
}

void BfdPacketsManager::handleInitialized() {
  ZEM_TRACE_CALL(8, " {}", peer_);
  handleHeadersInfo();
  buildRxSetSession();
}

BfdPacketsManager::Buffer const& BfdPacketsManager::txDeletePacketBuffer() const {
  return sharedRequest<BfdMsgTxDeletePacket>();
}

BfdPacketsManager::Buffer const& BfdPacketsManager::rxDeleteSessionBuffer() const {
  return sharedRequest<BfdMsgRxDeleteSession>();
}

BfdPacketsManager::Buffer const& BfdPacketsManager::getStatsBuffer() const {
  return sharedRequest<BfdMsgGetStats>();
}

BfdPacketsManager::Buffer const& BfdPacketsManager::syncBuffer() const {
  return sharedRequest<BfdMsgSync>();
}

void BfdPacketsManager::handleHeadersInfo() {
  U32 frameLength = headersInfo_.frameLength();
  txSetPacketBuffer_ = Pelix::Pkt::withCapacity(messageLength<BfdMsgTxSetPacket> + frameLength);
  prependFrame(*txSetPacketBuffer_);
  txSetPacketBuffer_->prepend<BfdMsgTxSetPacket>()->packetLengthIs(frameLength);
  appendNlHeader(txSetPacketBuffer_, BfdMsgTxSetPacket::nlType);
}

void BfdPacketsManager::prependFrame(Pelix::Pkt& frame) {
  bfdPkt_ = Pelix::mutableOverlay<BfdPkt>(frame.newSharedHeadData(headersInfo_.bfdAreaLength()));
  inner_.prepend(frame, headersInfo_.af, networkControlTos);
  if (headersInfo_.hasL2) {
    if (headersInfo_.hasDot1q) {
      vlanTag_ = frame.prepend<Pelix::Eth8021QHdr>();
    }
    ethHdr_ = frame.prepend<Pelix::EthHdr>();
  }
  if (headersInfo_.hasVxlan) {
    vxlanHdr_ = frame.prepend<Pelix::VxlanHdr>();
    outer_.prepend(frame, headersInfo_.outerAf, 0);
  }
}

void BfdPacketsManager::buildRxSetSession() {
  constexpr size_t failureLength = messageLength<BfdMsgSessionFailure>;
  rxSetSessionBuffer_ = Pelix::Pkt::withCapacity(messageLength<BfdMsgRxSetSession> + failureLength);
  sessionFailure_ = rxSetSessionBuffer_->prepend<BfdMsgSessionFailure>();
  appendNlHeader(rxSetSessionBuffer_, BfdMsgSessionFailure::nlType);
  rxSetSessionBuffer_->prepend<BfdMsgRxSetSession>()->failurePacketLengthIs(failureLength);
  appendNlHeader(rxSetSessionBuffer_, BfdMsgRxSetSession::nlType);
}

void BfdPacketsManager::updateHdrs(Pelix::IpGenAddr const& srcIp, Pelix::IpGenAddr const& dstIp,
                                   U16 srcPort, U16 dstPort, Pelix::EthAddr const& srcMac,
                                   Pelix::EthAddr const& dstMac, U16 vlan) {
  ZEM_ASSERT_TEXT(headersInfo_.af == srcIp.af(), "headersInfo().af() == srcIp.af()");
  ZEM_ASSERT_TEXT(headersInfo_.af == dstIp.af(), "headersInfo().af() == dstIp.af()");
  inner_.address(srcIp, dstIp, srcPort, dstPort);
  // A frame that starts at its IP header is routed by the engine, and gets its checksum there.
  if (inner_.ip && headersInfo_.hasL2) {
    Pelix::updateIpChecksum({reinterpret_cast<U8*>(inner_.ip), sizeof(Pelix::IpHdr)});
  }
  ZEM_TRACE(9, "srcIp: {} dstIp: {} type: {} ifIndex: {}{} udp checksum: {:#x} udp length: {}",
            srcIp, dstIp, txSetPacket()->type(), txSetPacket()->ifIndex(),
            inner_.ip ? fmt::format(" ip checksum: {:#x}", inner_.ip->checksum()) : "",
            inner_.udp->checksum(), inner_.udp->length());
  if (!srcMac.isZero() && !dstMac.isZero()) {
    updateEthHdr(srcMac, dstMac, vlan);
  }
}

void BfdPacketsManager::updateEthHdr(Pelix::EthAddr const& srcMac, Pelix::EthAddr const& dstMac,
                                     U16 vlan) {
  ZEM_ASSERT_TEXT(headersInfo_.hasL2, "headersInfo().hasL2()");
  Pelix::EthType type = Pelix::ethTypeOf(headersInfo_.af);
  if (vlan != 0) {
    ZEM_ASSERT_TEXT(headersInfo_.hasDot1q, "headersInfo().hasDot1q()");
    vlanTag_->tagControlIs(vlan & Pelix::Eth8021QHdr::vlanMask);
    vlanTag_->typeIs(type);
    type = Pelix::EthType::dot1q;
  }
  ethHdr_->dstIs(dstMac);
  ethHdr_->srcIs(srcMac);
  ethHdr_->typeIs(type);
  ZEM_TRACE(9, "srcMac: {} dstMac: {} ethType: {:#x}", srcMac, dstMac, static_cast<U16>(type));
}

void BfdPacketsManager::updateVTHdrs(Bfd::VxlanTunnel const& vxlanTunnel) {
  ZEM_ASSERT_TEXT(headersInfo_.hasVxlan, "headersInfo().hasVxlan()");
  ZEM_ASSERT_TEXT(headersInfo_.outerAf == vxlanTunnel.outerSrcIp.af(),
                  "headersInfo().outerAf() == vxlanTunnel.outerSrcIp().af()");
  ZEM_ASSERT_TEXT(headersInfo_.outerAf == vxlanTunnel.outerDstIp.af(),
                  "headersInfo().outerAf() == vxlanTunnel.outerDstIp().af()");
  vxlanHdr_->flagsIs(vxlanTunnel.flags);
  vxlanHdr_->vniAndReservedIs(vxlanTunnel.vniAndReserved);
  outer_.address(vxlanTunnel.outerSrcIp, vxlanTunnel.outerDstIp, vxlanTunnel.outerSrcPort,
                 vxlanTunnel.outerDstPort);
}

void BfdPacketsManager::UdpOverIp::prepend(Pelix::Pkt& frame, AddressFamily af, U8 tos) {
  udp = frame.prepend<Pelix::UdpHdr>();
  udp->lengthIs(static_cast<U16>(frame.length()));
  if (af == AddressFamily::ipv4) {
    ip = frame.prepend<Pelix::IpHdr>();
    ip->versionAndLengthIs(Pelix::IpHdr::version4WithoutOptions);
    ip->tosIs(tos);
    ip->totalLengthIs(static_cast<U16>(frame.length()));
    ip->ttlIs(bfdTtl);
    ip->protocolIs(Pelix::IpProto::udp);
  } else {
    ip6 = frame.prepend<Pelix::Ip6Hdr>();
    ip6->versionAndClassIs(tos);
    ip6->payloadLengthIs(udp->length());
    ip6->nextHeaderIs(Pelix::IpProto::udp);
    ip6->hopLimitIs(bfdTtl);
  }
}

void BfdPacketsManager::UdpOverIp::address(Pelix::IpGenAddr const& srcIp,
                                           Pelix::IpGenAddr const& dstIp, U16 srcPort,
                                           U16 dstPort) const {
  udp->srcPortIs(srcPort);
  udp->dstPortIs(dstPort);
  Pelix::MutableBytes datagram(reinterpret_cast<U8*>(udp), udp->length());
  if (ip) {
    ip->srcIs(srcIp.v4Addr());
    ip->dstIs(dstIp.v4Addr());
    Pelix::updateUdpChecksum(*ip, datagram);
  } else {
    ip6->srcIs(srcIp.v6Addr());
    ip6->dstIs(dstIp.v6Addr());
    Pelix::updateUdpChecksum(*ip6, datagram);
  }
}

Zem::Ptr<BfdPacketsManager> bfdPacketsManagerFactory(Bfd::Peer const& peer,
                                                     HeadersInfo const& headersInfo) {
  return Zem::make<BfdPacketsManager>(peer, headersInfo);
}

} // namespace Vigil
