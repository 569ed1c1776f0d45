// What a session asks of the demultiplexer that owns it: the way to the packet engine, the peer
// history, neighbours, and the state from which it takes its addresses. The demultiplexer outlives
// its sessions, and every entity named here is present for as long as it lives.
#pragma once

#include <linux/netlink.h>

#include <optional>

#include "engine/RandomSource.h"
#include "engine/VigilTypes.h"
#include "state/BfdConfig.h"
#include "state/BfdStatus.h"
#include "state/Interface.h"
#include "state/Ip.h"
#include "state/Ip6.h"

namespace Vigil {

class SessionSm;

class SessionDemux {
public:
  // The channel stamps the header; the buffer stays the caller's.
  virtual void sendBfdNetlinkMessage(L3::VrfName const& vrf, nlmsghdr* msg) = 0;
  // To whoever listens for session failures in the VRF. The result of the send, or nothing when the
  // VRF has no channel.
  virtual std::optional<int> sendFailureNotice(L3::VrfName const& vrf, nlmsghdr const* msg) = 0;
  // The number that the VRF's next request will carry, and whether the engine has answered that
  // one. What the session reads after the answer, the engine received after the request.
  virtual U32 nextRequest(L3::VrfName const& vrf) const = 0;
  virtual bool answered(L3::VrfName const& vrf, U32 request) const = 0;
  // From a switchover until every VRF is in step with the engine.
  virtual bool ssoReconcile() const = 0;
  // Since when the engine has sent what it now sends for the discriminator, where that is known:
  // after a take-over, from a stand-in's request and the moment that the engine began to transmit.
  virtual std::optional<Zem::Seconds> sentSince(Bfd::BfdDiscriminator disc) const = 0;
  // When the engine passed up the packet in hand: now, unless it was kept for a session to come.
  virtual Zem::Seconds heardAt() const = 0;

  virtual Zem::Ptr<SessionSm> sessionSm(Bfd::BfdDiscriminator disc) const = 0;
  // Releases the calling session.
  virtual void handleGracefulDeletion(Bfd::Peer const& peer, Bfd::BfdDiscriminator disc) = 0;
  // The engine's statistics complete the entry later; its RX half only if `rxActive`.
  virtual Zem::Ptr<Bfd::HistoryEntry>
  reserveHistoryEntry(Bfd::Peer const& peer, Bfd::BfdDiscriminator disc, bool rxActive) = 0;

  // Empty when the interface is in no LAG.
  virtual Pelix::IntfId lagIntfIdForIntfId(Pelix::IntfId intf) const = 0;
  // Zero while the neighbour is unresolved.
  virtual Pelix::EthAddr peerEthAddrForPeer(Bfd::Peer const& peer) const = 0;
  virtual Pelix::EthAddr peerEthAddrForLag(Bfd::Peer const& peer) const = 0;
  // Has the session woken when the peer's address resolves.
  virtual void doAddToArpWaiter(Bfd::Peer const& peer, Bfd::BfdDiscriminator disc) = 0;
  // Has the session told when the peer's address resolves to another MAC address than its frames
  // carry. It stays told until it goes.
  virtual void doAddToNeighborUsers(Bfd::Peer const& peer, Bfd::BfdDiscriminator disc) = 0;

  // Requests or withdraws the kernel's local route for the source address of an RFC 7130 LAG.
  virtual void handleRouteForAddr(Bfd::Peer const& peer, bool add) = 0;

  virtual Zem::Ptr<RandomSource> randomSource() const = 0;
  virtual Zem::Ptr<Bfd::StatusPeer> statusPeer() const = 0;
  virtual Zem::Ptr<GlobalDiscriminatorStore> globalDiscriminatorStore() const = 0;
  virtual Zem::Ptr<Bfd::ConfigGlobal const> configGlobal() const = 0;
  virtual Zem::Ptr<Bfd::ConfigIntf const> configIntf() const = 0;
  virtual Zem::Ptr<Ip::Config const> ipConfig() const = 0;
  virtual Zem::Ptr<Ip::Status const> ipStatus() const = 0;
  virtual Zem::Ptr<Ip6::Config const> ip6Config() const = 0;
  virtual Zem::Ptr<Ip6::Status const> ip6Status() const = 0;
  virtual Zem::Ptr<Interface::AllIntfStatusDir const> allIntfStatusDir() const = 0;
  virtual Zem::Ptr<Interface::EthIntfStatusDir const> ethIntfStatusDir() const = 0;

protected:
  ~SessionDemux() = default;
};

} // namespace Vigil
