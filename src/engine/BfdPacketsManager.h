// Every request that one session gives the packet engine, built once, the transmit frame included.
// The session owns it, rewrites single fields through the overlays and sends the same bytes again.
// The overlays point into the buffers and are valid for as long as the manager lives.
#pragma once

#include "engine/BfdMsg.h"
#include "engine/BfdPkt.h"
#include "engine/HeadersInfo.h"
#include "state/BfdTypes.h"

namespace Vigil {

class BfdPacketsManager : public Zem::PtrInterface {
public:
  using Buffer = Zem::Ptr<Pelix::Pkt>;

  BfdPacketsManager(Bfd::Peer const& peer, HeadersInfo const& headersInfo);

  Bfd::Peer const& peer() const { return peer_; }
  HeadersInfo const& headersInfo() const { return headersInfo_; }

  // Writes the addresses, ports and checksums, so the control packet must be final by now. The
  // addresses must be of the stack's family. If either MAC is zero the Ethernet header is left as
  // it is.
  void updateHdrs(Pelix::IpGenAddr const& srcIp, Pelix::IpGenAddr const& dstIp, U16 srcPort,
                  U16 dstPort, Pelix::EthAddr const& srcMac, Pelix::EthAddr const& dstMac,
                  U16 vlan);

  // Writes the tunnel's headers. It comes last, because the outer checksum covers the inner frame.
  // Both outer addresses must be of the stack's outer family.
  void updateVTHdrs(Bfd::VxlanTunnel const& vxlanTunnel);

  // The frame's headers; null for those that the stack lacks.
  BfdPkt* bfdPkt() const { return bfdPkt_; }
  Pelix::UdpHdr* udpHdr() const { return inner_.udp; }
  Pelix::IpHdr* ipHdr() const { return inner_.ip; }
  Pelix::Ip6Hdr* ip6Hdr() const { return inner_.ip6; }
  Pelix::Eth8021QHdr* vlanTag() const { return vlanTag_; }
  Pelix::EthHdr* ethHdr() const { return ethHdr_; }
  Pelix::VxlanHdr* vxlanHdr() const { return vxlanHdr_; }
  Pelix::UdpHdr* outerUdpHdr() const { return outer_.udp; }
  Pelix::IpHdr* outerIpHdr() const { return outer_.ip; }
  Pelix::Ip6Hdr* outerIp6Hdr() const { return outer_.ip6; }

  // The bodies. The session writes its discriminator into each one that it sends.
  BfdMsgTxSetPacket* txSetPacket() const { return body<BfdMsgTxSetPacket>(txSetPacketBuffer_); }
  BfdMsgSessionFailure* sessionFailure() const { return sessionFailure_; }
  BfdMsgRxSetSession* rxSetSession() const { return body<BfdMsgRxSetSession>(rxSetSessionBuffer_); }
  BfdMsgTxDeletePacket* txDeletePacket() const {
    return body<BfdMsgTxDeletePacket>(txDeletePacketBuffer());
  }
  BfdMsgRxDeleteSession* rxDeleteSession() const {
    return body<BfdMsgRxDeleteSession>(rxDeleteSessionBuffer());
  }
  BfdMsgGetStats* getStats() const { return body<BfdMsgGetStats>(getStatsBuffer()); }
  BfdMsgSync* sync() const { return body<BfdMsgSync>(syncBuffer()); }

  // The whole messages, never null; nlHeader() gives one in the form that a channel sends.
  Buffer const& txSetPacketBuffer() const { return txSetPacketBuffer_; }
  Buffer const& rxSetSessionBuffer() const { return rxSetSessionBuffer_; }

  // These hold nothing but the discriminator, so one of each serves all sessions.
  Buffer const& txDeletePacketBuffer() const;
  Buffer const& rxDeleteSessionBuffer() const;
  Buffer const& getStatsBuffer() const;
  Buffer const& syncBuffer() const;

private:
  // An IP header of one family and the UDP header behind it. A tunnelled frame has two.
  struct UdpOverIp {
    void prepend(Pelix::Pkt& frame, Pelix::AddressFamily af, U8 tos);
    void address(Pelix::IpGenAddr const& srcIp, Pelix::IpGenAddr const& dstIp, U16 srcPort,
                 U16 dstPort) const;

    Pelix::IpHdr* ip = nullptr;
    Pelix::Ip6Hdr* ip6 = nullptr;
    Pelix::UdpHdr* udp = nullptr;
  };

  template <class Body> static Body* body(Buffer const& buffer) {
    return Pelix::mutableOverlay<Body>(buffer->bytes(), sizeof(nlmsghdr));
  }

  void handleInitialized();
  void handleHeadersInfo();
  void prependFrame(Pelix::Pkt& frame);
  void buildRxSetSession();
  void updateEthHdr(Pelix::EthAddr const& srcMac, Pelix::EthAddr const& dstMac, U16 vlan);

  Bfd::Peer const peer_;
  HeadersInfo const headersInfo_;
  BfdPkt* bfdPkt_ = nullptr;
  UdpOverIp inner_;
  Pelix::Eth8021QHdr* vlanTag_ = nullptr;
  Pelix::EthHdr* ethHdr_ = nullptr;
  Pelix::VxlanHdr* vxlanHdr_ = nullptr;
  UdpOverIp outer_;
  BfdMsgSessionFailure* sessionFailure_ = nullptr;
  Buffer txSetPacketBuffer_;
  Buffer rxSetSessionBuffer_;
};

Zem::Ptr<BfdPacketsManager> bfdPacketsManagerFactory(Bfd::Peer const& peer,
                                                     HeadersInfo const& headersInfo);

} // namespace Vigil
