// What every kind of session has: an identity, an interface, and a silent phase while the agent
// synchronises with the packet engine. The demultiplexer owns one for each local discriminator, and
// drives it through the virtual operations without knowing its kind.
#pragma once

#include <optional>

#include "engine/BfdPacketsManager.h"
#include "session/SessionDemux.h"
#include "zem/Machine.h"

namespace Vigil {

class SessionSm : public Zem::Machine {
  ZEM_MACHINE(SessionSm);

  struct Inputs {
    Bfd::BfdDiscriminator disc;
    Bfd::Peer peer;
    SessionDemux* sessionDemuxSm;
    Zem::Ptr<Bfd::PeerStatus> peerStatus;
    bool syncingInitially;
  };

  explicit SessionSm(Inputs const& inputs);

  Bfd::BfdDiscriminator disc() const { return inputs_.disc; }
  Bfd::Peer const& peer() const { return inputs_.peer; }
  SessionDemux* sessionDemuxSm() const { return inputs_.sessionDemuxSm; }
  // Stays the session's after it has left the published collection.
  Zem::Ptr<Bfd::PeerStatus> const& peerStatus() const { return inputs_.peerStatus; }
  bool syncingInitially() const { return inputs_.syncingInitially; }

  // Whether it runs on one member link of a LAG, and whether it stands for a whole LAG.
  bool isMicroSession() const { return peer().isMember(); }
  bool lagSession() const;

  // The VRFs whose channels carry the RX and the TX requests.
  L3::VrfName const& vrf() const { return peer().vrf; }
  L3::VrfName txVrf() const;

  Pelix::UdpPort udpSrcPort() const;
  // The multiplier that its packets carry and its timers use, and the spread of its packets.
  Bfd::BfdMultiplier usableDetectMult() const;
  BfdTxJitterType txJitter() const;
  // Chosen afresh on each call; zero when no address fits.
  Pelix::IpGenAddr sessionSrcIp() const;

  // `body` is what follows the netlink header. Its length has not been checked.
  virtual void handleBfdMsg(std::span<U8 const> /*body*/, BfdMsgType) {}
  virtual void sendNetlinkMsg(BfdMsgType) {}
  virtual void prepareToDie() {}

  // A syncing session sends the engine nothing, and catches up in finishSync.
  bool syncing() const { return syncing_; }
  void syncingIs(bool syncing);

  Zem::Ptr<Ip::IpIntfStatus const> const& ipIntfStatus() const { return ipIntfStatus_; }
  Zem::Ptr<Ip6::IntfStatus const> const& ip6IntfStatus() const { return ip6IntfStatus_; }
  U32 ifIndex() const { return ifIndex_; }
  virtual void ipIntfStatusIs(Zem::Ptr<Ip::IpIntfStatus const> const& status);
  virtual void ip6IntfStatusIs(Zem::Ptr<Ip6::IntfStatus const> const& status);
  virtual void ifIndexIs(U32 ifIndex) { ifIndex_ = ifIndex; }

  // The headers of the last packet received, by which a changed service ACL judges the session.
  U16 peerSrcPort() const { return peerSrcPort_; }
  U16 peerDstPort() const { return peerDstPort_; }
  U16 peerTtl() const { return peerTtl_; }
  U16 peerTos() const { return peerTos_; }
  Pelix::IpGenAddr const& peerDstIp() const { return peerDstIp_; }
  void peerSrcPortIs(U16 port) { peerSrcPort_ = port; }
  void peerDstPortIs(U16 port) { peerDstPort_ = port; }
  void peerTtlIs(U16 ttl) { peerTtl_ = ttl; }
  void peerTosIs(U16 tos) { peerTos_ = tos; }
  void peerDstIpIs(Pelix::IpGenAddr const& addr) { peerDstIp_ = addr; }

  // Whether the neighbour now has another MAC address than the one in our frames.
  bool neighbourMacMoved() const;

protected:
  virtual void finishSync() {}

  // The header stack of a control packet outside a tunnel.
  HeadersInfo controlHeadersInfo(BfdAuthType authType = BfdAuthType::authReserved) const;

  // How control packets reach the neighbour. The MAC addresses are zero except on a member link.
  struct ControlPath {
    Pelix::EthAddr srcMac;
    Pelix::EthAddr dstMac;
    Pelix::UdpPort dstPort = bfdControlPort;
  };
  // Nothing while a MAC address is unknown; for the neighbour's, the session is woken later.
  std::optional<ControlPath> resolveControlPath();

  // The neighbour's MAC address as the table gives it now.
  virtual Pelix::EthAddr neighbourMac() const;
  // The neighbour's MAC address that our frames now carry.
  void framedNeighbourMacIs(Pelix::EthAddr const& mac);

  bool usableSrcIp(Pelix::IpGenAddr const& srcIp) const;
  // The last step before a send, because it computes the checksums. `srcIp` must be usable.
  void addressFrame(BfdPacketsManager& pktMgr, Pelix::IpGenAddr const& srcIp,
                    ControlPath const& path) const;

  // The same for a control packet inside a VXLAN tunnel, which takes every address of its frame
  // from the tunnel: an active session and the standby's stand-in for it build the same bytes.
  HeadersInfo tunnelHeadersInfo(Bfd::VxlanTunnel const& tunnel) const;
  bool usableTunnel(Bfd::VxlanTunnel const& tunnel) const;
  // The tunnel must be usable.
  void addressTunnelFrame(BfdPacketsManager& pktMgr, Bfd::VxlanTunnel const& tunnel) const;

private:
  void handleSyncing();

  Inputs const inputs_;
  Zem::Ptr<Ip::IpIntfStatus const> ipIntfStatus_;
  Zem::Ptr<Ip6::IntfStatus const> ip6IntfStatus_;
  U32 ifIndex_ = 0;
  U16 peerSrcPort_ = 0;
  U16 peerDstPort_ = 0;
  U16 peerTtl_ = 0;
  U16 peerTos_ = 0;
  Pelix::IpGenAddr peerDstIp_;
  Pelix::EthAddr framedNeighbourMac_;
  bool syncing_;
};

Zem::Ptr<SessionSm> sessionSmFactory(SessionSm::Inputs const& inputs);

} // namespace Vigil
