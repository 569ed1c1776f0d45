// What the demultiplexer tells sessions about their interface: its kernel index, its addresses and
// its state. A change reaches the peers of that one interface only.
#include "demux/KernelMirrorSm.h"
#include "demux/SessionDemuxSm.h"
#include "engine/BfdUtils.h"
#include "session/AsyncSessionSm.h"
#include "session/EchoSessionSm.h"
#include "session/LagSessionSm.h"
#include "zem/Trace.h"

// Passes changes in configuration, addresses, VRFs and interface state on to the session machines
// they concern. The react methods tie each attribute to a handler. A handler reads the present
// object once and gives it to the matching machines through forEachSessionOn, which goes from
// interface to peers to discriminators to machines. Members depend on what is set on their
// aggregate, so many attributes have a second handler that leads to the mirrors of the member
// ports. Kernel indexes go their own way, through handleIfIndex, because active and standby differ
// there.
ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

// How a trace names an entity that may be absent.
template <class T> void const* addressOf(Zem::Ptr<T> const& entity) {
  return entity.get();
}

// Takes an absent session, so that handleIfIndex can try each table of machines without first
// asking which of them holds the discriminator.
void giveIfIndex(Zem::Ptr<SessionSm> const& session, U32 ifIndex) {
  if (session) {
    session->ifIndexIs(ifIndex);
  }
}

} // namespace

void SessionDemuxSm::ZemConfigIntf::react(Change const& change) {
  change.on(Bfd::ConfigIntf::echoOnAttr, &Self::handleIntfEchoOn);
  // The changed interface may carry sessions itself or be an aggregate whose members carry them,
  // so both handlers get the same key. The second finds no ports unless the interface has a BFD
  // LAG configuration.
  change.on(Bfd::ConfigIntf::neighborAddrIntfConfigAttr, &Self::handleNeighborConfig,
            &Self::handleMembersOfLag);
}

void SessionDemuxSm::ZemAllIntfStatusDir::react(Change const& change) {
  change.on(Interface::AllIntfStatusDir::intfStatusAttr, &Self::handleIntfStatus,
            &Self::handleMembersOfLag);
}

void SessionDemuxSm::ZemEthIntfStatusDir::react(Change const& change) {
  change.on(Interface::EthIntfStatusDir::intfStatusAttr, &Self::watchOwnMac,
            &Self::handleMemberPort);
}

void SessionDemuxSm::ZemEthIntfStatus::react(Change const& change) {
  // The directory reports a status object that comes or goes. A new address inside an object that
  // stays is reported here.
  change.on(Interface::EthIntfStatus::addrAttr, [this] { owner().handleOwnMac(get()->intfId()); });
}

void SessionDemuxSm::ZemIpStatus::react(Change const& change) {
  change.on(Ip::Status::ipIntfStatusAttr, &Self::handleIntfPeer, &Self::handleMembersOfLag);
}

void SessionDemuxSm::ZemIp6Status::react(Change const& change) {
  change.on(Ip6::Status::intfAttr, &Self::handleIntfPeer, &Self::handleMembersOfLag);
}

void SessionDemuxSm::ZemIpConfig::react(Change const& change) {
  change.on(Ip::Config::ipIntfConfigAttr, &Self::handleIpConfig, &Self::handleMembersOfLag);
}

void SessionDemuxSm::ZemIp6Config::react(Change const& change) {
  change.on(Ip6::Config::intfAttr, &Self::handleIpConfig, &Self::handleMembersOfLag);
}

void SessionDemuxSm::ZemL3Status::react(Change const& change) {
  change.on(L3::Intf::StatusDir::intfStatusAttr, &Self::handleIntfEchoOn);
  change.on(L3::Intf::StatusDir::intfStatusAttr, &Self::handleIntfVrf);
}

void SessionDemuxSm::ZemL3IntfStatus::react(Change const& change) {
  // The VRF decides in which kernel directory the interface is looked up, so a new VRF can mean
  // another index.
  change.on(L3::Intf::Status::vrfAttr, [this] { owner().handleIfIndex(get()->intfId()); });
}

// Goes through the interfaces that have peers and leaves each to the overload below. It does
// nothing before initialisation.
void SessionDemuxSm::handleIntfVrf() {
  ZEM_TRACE_CALL(8, " : {:d}", initialized_);
  if (!initialized_) {
    return;
  }
  for (auto const& [intf, peers] : statusPeer_->intfToPeerMap()) {
    handleIntfVrf(intf);
  }
}

void SessionDemuxSm::handleIntfVrf(Pelix::IntfId const& intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  // Without peers the status is taken as null even if the directory has one, so a status is
  // watched only where a session can use it.
  auto const status = statusPeer_->intfToPeerMap(intf) ? l3Status_->intfStatus(intf) : nullptr;
  // A status that comes after the peers and the device brings its VRF along, and no change follows.
  if (l3IntfStatus_.is(intf, this, status)) {
    handleIfIndex(intf);
  }
}

void SessionDemuxSm::handleIfIndex() {
  ZEM_TRACE_CALL(8, " : {:d}", initialized_);
  if (!initialized_) {
    return;
  }
  for (auto const& [intf, peers] : statusPeer_->intfToPeerMap()) {
    handleIfIndex(intf);
  }
}

// The published index is the active supervisor's. A mirror needs that of its own kernel.
void SessionDemuxSm::handleIfIndex(Pelix::IntfId const& intf) {
  // Runs again whenever the device, the VRF or the peers may have changed. An interface without an
  // entry in the peer map has nobody to tell.
  ZEM_TRACE_CALL(8, " for {}", intf);
  auto const entry = statusPeer_->intfToPeerMap(intf);
  if (!entry) {
    return;
  }
  U32 const ifIndex = getIfIndex(intf);
  // Only the active supervisor writes the shared entry. On a standby the entry keeps the active's
  // value, and the local index goes to the mirrors alone.
  if (active()) {
    entry->kernelIfIndexIs(ifIndex);
  }
  for (auto const& [peer, listed] : entry->peerList()) {
    if (auto const status = statusPeer_->peerStatus(peer)) {
      // Suppose the entry says 7 and a standby's own kernel says 12: the async and echo machines
      // get 7, the mirrors 12. On the active supervisor the entry has just been set from the local
      // index.
      giveIfIndex(asyncSessionSm_.get(status->localDisc()), entry->kernelIfIndex());
      giveIfIndex(kernelMirrorSm_.get(status->localDisc()), ifIndex);
      giveIfIndex(echoSessionSm_.get(status->echoDisc()), entry->kernelIfIndex());
      giveIfIndex(kernelMirrorSm_.get(status->echoDisc()), ifIndex);
    }
  }
}

// Goes from the interface to its VRF, from there to that VRF's kernel directory, and then to the
// device. A miss at either of the last two steps gives 0, which is no valid kernel index and
// stands for "not known".
U32 SessionDemuxSm::getIfIndex(Pelix::IntfId const& intf) const {
  L3::VrfName const vrf = vrfOfIntf(intf);
  ZEM_TRACE(9, " interface: {}, vrf: {}", intf, vrf);
  auto const dir = kernelIntfDir(vrf);
  if (!dir) {
    ZEM_TRACE(9, " unavailable deviceIntfStatusDir for vrf: {}", vrf);
    return 0;
  }
  ZEM_TRACE(9, " got disd for interface: {}", intf);
  auto const* const device = dir->intfStatusAndDeviceName().find(intf);
  if (device == nullptr) {
    ZEM_TRACE(9, " unavailable intfStatusAndDeviceName for {}", intf);
    return 0;
  }
  ZEM_TRACE(9, " setting interface: {} to ifIndex: {}", intf, device->ifIndex);
  return device->ifIndex;
}

// An interface without an L3 status counts as being in the default VRF, so its device is still
// looked for there.
L3::VrfName SessionDemuxSm::vrfOfIntf(Pelix::IntfId const& intf) const {
  if (auto const status = l3Status_->intfStatus(intf)) {
    return status->vrf();
  }
  ZEM_TRACE(9, " vrf not set. Missing L3 intfStatus or non-L3 interface");
  return L3::VrfName::defaultVrf();
}

// Calls step(machine) for each machine of that kind whose peer is on the interface.
template <class Kind, class Step>
void SessionDemuxSm::forEachSessionOn(Pelix::IntfId const& intf, Step step) const {
  auto const entry = statusPeer_->intfToPeerMap(intf);
  if (!entry) {
    return;
  }
  // A peer can hold several discriminators, such as one for its session and one for its echo, and
  // step then runs once for each machine of the wanted kind.
  for (auto const& [peer, listed] : entry->peerList()) {
    auto const discs = discriminators().peerToDiscMap(peer);
    if (!discs) {
      ZEM_TRACE(9, " continue because {} does not have discriminator allocated.", peer);
      continue;
    }
    for (auto const& [disc, held] : discs->discriminator()) {
      // The cast is the filter: SessionSm lets every machine through, LagSessionSm only the LAG
      // ones. A discriminator without a machine is passed over.
      if (auto const machine = Zem::dynamicCast<Kind>(sessionSm(disc))) {
        step(*machine);
      }
    }
  }
}

// Serves IPv4 and IPv6 changes alike, so both statuses are read and each session takes the one of
// its peer's family. A status that is gone is handed on as null, which replaces the one the
// session had.
void SessionDemuxSm::handleIntfPeer(Pelix::IntfId const& intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  auto const iis = ipStatus_->ipIntfStatus(intf);
  auto const iis6 = ip6Status_->intf(intf);
  forEachSessionOn<SessionSm>(intf, [&](SessionSm& session) {
    if (session.peer().ip.isV4()) {
      ZEM_TRACE(9, " setting iis : {} for {}", addressOf(iis), session.peer());
      session.ipIntfStatusIs(iis);
    } else if (session.peer().ip.isV6()) {
      ZEM_TRACE(9, " setting iis6 : {} for {}", addressOf(iis6), session.peer());
      session.ip6IntfStatusIs(iis6);
    }
  });
}

// Works as handleIntfPeer does, but with the configured addresses and for LAG sessions only.
void SessionDemuxSm::handleIpConfig(Pelix::IntfId const& intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  auto const iic = ipConfig_->ipIntfConfig(intf);
  auto const iic6 = ip6Config_->intf(intf);
  forEachSessionOn<LagSessionSm>(intf, [&](LagSessionSm& session) {
    if (session.peer().ip.isV4()) {
      ZEM_TRACE(9, " setting iic : {} for {}", addressOf(iic), session.peer());
      session.ipIntfConfigIs(iic);
    } else if (session.peer().ip.isV6()) {
      ZEM_TRACE(9, " setting iic6 : {} for {}", addressOf(iic6), session.peer());
      session.ip6IntfConfigIs(iic6);
    }
  });
}

void SessionDemuxSm::handleIntfStatus(Pelix::IntfId const& intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  auto const status = allIntfStatusDir_->intfStatus(intf);
  forEachSessionOn<LagSessionSm>(intf,
                                 [&](LagSessionSm& session) { session.intfStatusIs(status); });
}

// A removed configuration reaches the sessions as null, in the same way as a new one.
void SessionDemuxSm::handleNeighborConfig(Pelix::IntfId const& intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  auto const config = configIntf_->neighborAddrIntfConfig(intf);
  forEachSessionOn<LagSessionSm>(intf, [&](LagSessionSm& session) {
    session.neighborAddrIntfConfigIs(config);
    ZEM_TRACE(9, " setting neighbor addr : {} for {}", addressOf(config), session.peer());
  });
}

void SessionDemuxSm::ZemBfdLagConfig::react(Change const& change) {
  change.on(Bfd::BfdLagConfig::bfdReqPortAttr, &Self::handleMemberPort);
}

// The reaction above reports single ports. When the watched configuration itself is replaced, its
// ports are gone through here.
void SessionDemuxSm::watchBfdLagConfig(Pelix::IntfId const& lag) {
  if (bfdLagConfig_.is(lag, this, configBfdLag_->bfdLagConfig(lag))) {
    handleMembersOfLag(lag);
  }
}

void SessionDemuxSm::handleMembersOfLag(Pelix::IntfId const& lag) {
  if (auto const config = configBfdLag_->bfdLagConfig(lag)) {
    // Each listed port is visited, whatever value is stored with it.
    for (auto const& [port, requested] : config->bfdReqPort()) {
      handleMemberPort(port);
    }
  }
}

// Concerns mirrors only, so it ends early on the active supervisor and before initialisation. The
// mirror is told that something changed, not what.
void SessionDemuxSm::handleMemberPort(Pelix::IntfId const& port) {
  if (!mirroring()) {
    return;
  }
  ZEM_TRACE_CALL(8, " for {}", port);
  forEachSessionOn<KernelMirrorSm>(port,
                                   [](KernelMirrorSm& mirror) { mirror.memberInputsChanged(); });
}

void SessionDemuxSm::watchOwnMacs() {
  for (auto const& [intf, status] : inputs_.ethIntfStatusDir->intfStatus()) {
    watchOwnMac(intf);
  }
}

void SessionDemuxSm::watchOwnMac(Pelix::IntfId const& intf) {
  ethIntfStatus_.is(intf, this, inputs_.ethIntfStatusDir->intfStatus(intf));
}

// The frames that carry the old address as their source go on leaving, and a switch on the way
// that has learnt it elsewhere since would take them elsewhere: a false Down.
void SessionDemuxSm::handleOwnMac(Pelix::IntfId const& intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  forEachSessionOn<SessionSm>(intf, [this](SessionSm& session) {
    // An echo machine has a discriminator of its own. With session 5 and echo 9 on one peer, 9 is
    // reframed, and 5 only if it is a micro session.
    if (session.isMicroSession() || echoSessionSm_.get(session.disc())) {
      reframe(session.disc(), &EchoSessionSm::readdressFrame);
    }
  });
}

Pelix::IntfId SessionDemuxSm::lagIntfIdForIntfId(Pelix::IntfId intf) const {
  ZEM_TRACE_CALL(8, " for {}", intf);
  ZEM_ASSERT_TEXT(initialized_, "initialized()");
  // The qualifier is needed: without it the name would find this method, which takes one argument,
  // and not the free function.
  return Vigil::lagIntfIdForIntfId(inputs_.configBfdLag, intf);
}

Bfd::BfdPktInfo SessionDemuxSm::bfdPktInfoForPeer(Bfd::Peer const& peer) const {
  Pelix::IntfId const lag = lagIntfIdForIntfId(peer.intf);
  // Both an interface outside any aggregate and a member peer of another type get the default
  // packet info.
  if (lag.empty() || peer.type != Bfd::SessionType::perLinkRfc7130) {
    return {};
  }
  return configBfdLag_->bfdLagConfig(lag)->bfdPktInfo();
}

Zem::Ptr<Ip::IpIntfStatus const>
SessionDemuxSm::ipIntfStatusForLag(Pelix::IntfId const& intf) const {
  ZEM_TRACE_CALL(8, " for {}", intf);
  // The argument is the member port. Its aggregate is looked up first, because the addresses are
  // there, and that requires initialisation to be over.
  return ipStatus_->ipIntfStatus(lagIntfIdForIntfId(intf));
}

Zem::Ptr<Ip6::IntfStatus const>
SessionDemuxSm::ip6IntfStatusForLag(Pelix::IntfId const& intf) const {
  ZEM_TRACE_CALL(8, " for {}", intf);
  return ip6Status_->intf(lagIntfIdForIntfId(intf));
}

} // namespace Vigil
