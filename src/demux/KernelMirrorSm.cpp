/*
 * Turns the stored packet and session entries into set and delete requests on the engine's netlink
 * channel. Requests go through sendNetlinkMsg, which drops them while the session is syncing and
 * otherwise picks the sender. A change of address, tunnel, interface index or aggregate input
 * makes the transmit request be built again in full, not patched. If an input for its headers is
 * lacking, nothing is sent, and the next change that is notified tries again.
 */
#include "demux/KernelMirrorSm.h"

#include <fmt/format.h>

#include "engine/BfdUtils.h"
#include "session/EngineRequests.h"
#include "zem/Activity.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilKernelMirrorSm");

namespace Vigil {

using enum BfdMsgType;

// The packets manager is built for the headers of an ordinary control packet. For a tunnel's
// session that is provisional: vxlanTunnelCfgIs puts another in its place if the tunnel's headers
// differ.
KernelMirrorSm::KernelMirrorSm(Inputs const& inputs)
    : SessionSm(inputs), pktMgr_(bfdPacketsManagerFactory(peer(), controlHeadersInfo())) {
  ZEM_TRACE_CALL(8, " for peer {}", peer());
  if (isMicroSession()) {
    watchAggregate();
  }
}

void KernelMirrorSm::vxlanTunnelCfgIs(Zem::Ptr<Bfd::VxlanTunnelConfig const> const& config) {
  if (!config || !tunnelled() || config == vxlanTunnelCfg_) {
    return;
  }
  ZEM_TRACE_CALL(8, " for peer {}", peer());
  vxlanTunnelCfg_ = config;
  HeadersInfo const headers = tunnelHeadersInfo(config->vxlanTunnel());
  // A manager is built for one set of headers, so it is replaced only when they differ. Nothing is
  // lost with the old one's buffers, since each set request is refreshed from the stored entry
  // before it is sent.
  if (pktMgr_->headersInfo() != headers) {
    pktMgr_ = bfdPacketsManagerFactory(peer(), headers);
  }
  sendNetlinkMsg(txSetPacketMsg);
}

// The body is ignored, as only the type matters here. A type that is not listed is fatal, so a new
// message from the engine needs a case of its own.
void KernelMirrorSm::handleBfdMsg(std::span<U8 const>, BfdMsgType msgType) {
  ZEM_TRACE_CALL(8, " for peer {}, msg: {}", peer(), msgType);
  switch (msgType) {
  case txSetPacketMsg:
    // syncing() is what holds sendNetlinkMsg back, so this lets later requests through.
    syncingIs(false);
    break;
  // An engine that was active before we started as the standby still has timers to run out.
  case sessionFailureMsg:
  case rxSetSessionMsg:
  case rxPacketChangeMsg:
    break;
  default:
    ZEM_FATAL("0 && \"unhandled Bfd message type\"");
  }
}

// Requests made during the sync were dropped, not queued, so both are made again from the entries
// as they now stand.
void KernelMirrorSm::finishSync() {
  ZEM_TRACE_CALL(8, " for peer {}", peer());
  sendBoth();
}

void KernelMirrorSm::ifIndexIs(U32 index) {
  // The comparison has to come before the base class stores the index, or no change would ever be
  // seen. A tunnel's session does not take the index at all, as its requests go out without one.
  if (index != ifIndex() && !tunnelled()) {
    SessionSm::ifIndexIs(index);
    ZEM_TRACE_CALL(8, " for peer {}", peer());
    sendBoth();
  }
}

void KernelMirrorSm::ipIntfStatusIs(Zem::Ptr<Ip::IpIntfStatus const> const& status) {
  // The base class goes first because handleIpv4 reads the status back through ipIntfStatus().
  // Calling the handler here as well covers an address that was there before the watcher was
  // attached.
  SessionSm::ipIntfStatusIs(status);
  if (ipIntfStatusLocal_.notifierIs(status)) {
    handleIpv4();
  }
}

void KernelMirrorSm::ip6IntfStatusIs(Zem::Ptr<Ip6::IntfStatus const> const& status) {
  SessionSm::ip6IntfStatusIs(status);
  if (ip6IntfStatusLocal_.notifierIs(status)) {
    handleIpv6();
  }
}

void KernelMirrorSm::ZemIpIntfStatusLocal::react(Change const& change) {
  change.on(Ip::IpIntfStatus::activeAddrWithMaskAttr, &Self::handleIpv4);
}

void KernelMirrorSm::ZemIp6IntfStatusLocal::react(Change const& change) {
  change.on(Ip6::IntfStatus::addrAttr, &Self::handleIpv6);
}

void KernelMirrorSm::handleIpv4() {
  ZEM_TRACE_CALL(8);
  // Either status may change whatever the peer's family is, so the one that does not concern this
  // peer is filtered out here.
  if (peer().ip.isV6()) {
    ZEM_TRACE(9, " IPv6 Bfd session; ignoring ipIntfStatus change");
  } else if (validV4Addr(ipIntfStatus())) {
    ZEM_TRACE(9,
              " ipIntfStatus is set and/or active address is changed. iis: {}, intfId: {}, "
              "active address {}",
              fmt::ptr(ipIntfStatus().get()), ipIntfStatus()->intfId(),
              ipIntfStatus()->activeAddrWithMask());
    sendNetlinkMsg(txSetPacketMsg);
  } else {
    // Losing the address sends nothing: what the engine was last given is neither changed nor
    // deleted from here.
    ZEM_TRACE(9, " ipIntfStatus is unset");
  }
}

void KernelMirrorSm::handleIpv6() {
  ZEM_TRACE_CALL(8);
  // The mirror image of handleIpv4, with the same outcome when the address is missing.
  if (peer().ip.isV4()) {
    ZEM_TRACE(9, " IPv4 Bfd session; ignoring ip6IntfStatus change");
  } else if (validV6Addr(ip6IntfStatus())) {
    ZEM_TRACE(9, " ip6IntfStatus is set and has a valid IPv6 address. iis: {}, intfId: {}",
              fmt::ptr(ip6IntfStatus().get()), ip6IntfStatus()->intfId());
    sendNetlinkMsg(txSetPacketMsg);
  } else {
    ZEM_TRACE(9, " ip6IntfStatus is unset");
  }
}

void KernelMirrorSm::memberInputsChanged() {
  if (!isMicroSession()) {
    return;
  }
  ZEM_TRACE_CALL(8, " for peer {}", peer());
  // The port may have moved to another aggregate, so the watchers are moved first; otherwise later
  // changes would still be heard from the old one. The send follows even if nothing differs.
  watchAggregate();
  sendNetlinkMsg(txSetPacketMsg);
}

// Without an aggregate, nothing is watched: the empty id names no interface.
void KernelMirrorSm::watchAggregate() {
  SessionDemux const& demux = *sessionDemuxSm();
  Pelix::IntfId const lag = demux.lagIntfIdForIntfId(peer().intf);
  lagIpStatus_.notifierIs(demux.ipStatus()->ipIntfStatus(lag));
  lagIp6Status_.notifierIs(demux.ip6Status()->intf(lag));
  lagIpConfig_.notifierIs(demux.ipConfig()->ipIntfConfig(lag));
  lagIp6Config_.notifierIs(demux.ip6Config()->intf(lag));
  lagIntfStatus_.notifierIs(demux.allIntfStatusDir()->intfStatus(lag));
  lagNeighborConfig_.notifierIs(demux.configIntf()->neighborAddrIntfConfig(lag));
  // This entity is not looked up by interface, so it is watched even when the port has no
  // aggregate.
  configGlobal_.notifierIs(demux.configGlobal());
}

// A secondary address counts as much as the primary one, here and in the configuration watcher
// below, since a change of either leads to a new attempt.
void KernelMirrorSm::ZemLagIpStatus::react(Change const& change) {
  change.on(Ip::IpIntfStatus::activeAddrWithMaskAttr, &Self::handleAggregateAddress);
  change.on(Ip::IpIntfStatus::activeSecondaryWithMaskAttr, &Self::handleAggregateAddress);
}

void KernelMirrorSm::ZemLagIp6Status::react(Change const& change) {
  change.on(Ip6::IntfStatus::addrAttr, &Self::handleAggregateAddress);
}

void KernelMirrorSm::ZemLagIpConfig::react(Change const& change) {
  change.on(Ip::IpIntfConfig::addrWithMaskAttr, &Self::handleAggregateAddress);
  change.on(Ip::IpIntfConfig::secondaryWithMaskAttr, &Self::handleAggregateAddress);
}

void KernelMirrorSm::ZemLagIp6Config::react(Change const& change) {
  change.on(Ip6::IntfConfig::addrAttr, &Self::handleAggregateAddress);
}

// The interface status is also among the inputs from which LocalRouteSm::sourceAddress works out a
// source, which is why it is followed beside the addresses.
void KernelMirrorSm::ZemLagIntfStatus::react(Change const& change) {
  change.on(Interface::IntfStatus::forwardingModelAttr, &Self::handleAggregateAddress);
}

void KernelMirrorSm::ZemLagNeighborConfig::react(Change const& change) {
  change.on(Bfd::NeighborAddrIntfConfig::neighborAddrV4Attr, &Self::handleAggregateAddress);
  change.on(Bfd::NeighborAddrIntfConfig::neighborAddrV6Attr, &Self::handleAggregateAddress);
}

void KernelMirrorSm::ZemConfigGlobal::react(Change const& change) {
  change.on(Bfd::ConfigGlobal::localAddrV4Attr, &Self::handleAggregateAddress);
  change.on(Bfd::ConfigGlobal::localAddrV6Attr, &Self::handleAggregateAddress);
}

// It does not ask which input changed: sendTxSetPacket resolves the path and the source anew. The
// receive request is not repeated.
void KernelMirrorSm::handleAggregateAddress() {
  ZEM_TRACE_CALL(8, " for peer {}", peer());
  sendNetlinkMsg(txSetPacketMsg);
}

// Each request is checked on its own. With interface index 7, a tx_.localDisc of 5 and an
// rx_.localDisc of 0, the packet is set and the session is skipped.
void KernelMirrorSm::sendBoth() {
  sendNetlinkMsg(txSetPacketMsg);
  sendNetlinkMsg(rxSetSessionMsg);
}

void KernelMirrorSm::sendNetlinkMsg(BfdMsgType msgType) {
  ZEM_TRACE_CALL(8, " for peer {} msg {}", peer(), msgType);
  if (syncing()) {
    ZEM_TRACE(9, " Skipping sending netlink msg while syncing : {}", msgType);
    return;
  }
  switch (msgType) {
  case txSetPacketMsg:
    return sendTxSetPacket();
  case txDeletePacketMsg:
    return sendTxDeletePacket();
  case rxSetSessionMsg:
    return sendRxSetSession();
  case rxDeleteSessionMsg:
    return sendRxDeleteSession();
  default:
    ZEM_FATAL("0 && \"Unable to send unsupported Bfd msg type\"");
  }
}

// A tunnel's packets are routed, whatever interface lists it, and name none.
bool KernelMirrorSm::canSet(Bfd::BfdDiscriminator storedDisc) const {
  // An ordinary session needs both an index and a discriminator, a tunnel's only the latter. Index
  // 0 with discriminator 9 passes for a tunnel and fails for the rest; index 7 with discriminator
  // 0 fails for both.
  if (ifIndex() == 0 && !tunnelled()) {
    ZEM_TRACE(9, " Skipping sending netlink msg, ifIndex 0");
    return false;
  }
  return storedDisc != 0;
}

void KernelMirrorSm::sendTxSetPacket() {
  if (!canSet(tx_.localDisc)) {
    return;
  }
  // The stored entry goes into the buffer first and our own addresses second. If the second step
  // fails the buffer is left unsent, and the next call refreshes it before using it.
  refreshTxSetPacket(*pktMgr_, tx_, ifIndex());
  if (!updateTxSetPacketHdrs()) {
    ZEM_TRACE(9, " error when updating TxSetPacket header.");
    return;
  }
  ZEM_TRACE(9, " setting tx session for peer {} nlMsg: {}", peer(),
            dumpPktHex(pktMgr_->txSetPacketBuffer()));
  sessionDemuxSm()->sendBfdNetlinkMessage(txVrf(), nlHeader(pktMgr_->txSetPacketBuffer()));
  // Reached only after the request was handed over, so a skipped attempt keeps the earlier time.
  txSentAt_ = Zem::now();
  ++debugTxSetPacketCount_;
}

bool KernelMirrorSm::updateTxSetPacketHdrs() {
  ZEM_TRACE_CALL(8, " for peer {}", peer());
  // The tunnel's configuration alone addresses the frame, without a control path or a session
  // source. Until a usable one has been given, nothing can be sent.
  if (tunnelled()) {
    if (!vxlanTunnelCfg_ || !usableTunnel(vxlanTunnelCfg_->vxlanTunnel())) {
      return false;
    }
    addressTunnelFrame(*pktMgr_, vxlanTunnelCfg_->vxlanTunnel());
    return true;
  }
  std::optional<ControlPath> const path = resolveControlPath();
  if (!path) {
    return false;
  }
  Pelix::IpGenAddr const srcIp = sessionSrcIp();
  if (!usableSrcIp(srcIp)) {
    return false;
  }
  // Written only when both path and source are known, so a failure above leaves the addresses in
  // the buffer untouched.
  addressFrame(*pktMgr_, srcIp, *path);
  return true;
}

void KernelMirrorSm::sendTxDeletePacket() {
  ZEM_TRACE(9, " deleting tx session for peer {}", peer());
  // Deletes bypass canSet and use disc() instead of the stored entry, so they go out even with
  // interface index 0 or after the entry was cleared. The VRF has to be the one that the set
  // request used: txVrf() here, vrf() for the receive side.
  pktMgr_->txDeletePacket()->headerIs(disc());
  sessionDemuxSm()->sendBfdNetlinkMessage(txVrf(), nlHeader(pktMgr_->txDeletePacketBuffer()));
  ++debugTxDeletePacketCount_;
}

void KernelMirrorSm::sendRxSetSession() {
  if (!canSet(rx_.localDisc)) {
    return;
  }
  // A stored entry can have a discriminator and still no period; it is held back until a later
  // request finds one.
  if (rx_.period == 0) {
    ZEM_TRACE(9, " Not setting rx session because period == 0");
    return;
  }
  // The flag is false on each send, repeats after an index change included, so no path through
  // this class turns the timer on.
  refreshRxSetSession(*pktMgr_, rx_, /*timerActive=*/false);
  ZEM_TRACE(9, " setting rx session for peer {} nlMsg: {}", peer(),
            dumpPktHex(pktMgr_->rxSetSessionBuffer()));
  sessionDemuxSm()->sendBfdNetlinkMessage(vrf(), nlHeader(pktMgr_->rxSetSessionBuffer()));
  ++debugRxSetSessionCount_;
}

void KernelMirrorSm::sendRxDeleteSession() {
  ZEM_TRACE(9, " deleting rx session for peer {}", peer());
  pktMgr_->rxDeleteSession()->headerIs(disc());
  sessionDemuxSm()->sendBfdNetlinkMessage(vrf(), nlHeader(pktMgr_->rxDeleteSessionBuffer()));
  ++debugRxDeleteSessionCount_;
}

Zem::Ptr<KernelMirrorSm> kernelMirrorSmFactory(SessionSm::Inputs const& inputs) {
  return KernelMirrorSm::KernelMirrorSmIs(inputs);
}

} // namespace Vigil
