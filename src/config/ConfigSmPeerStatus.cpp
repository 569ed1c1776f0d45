// The gate between a request and a session: whether a peer gets a status, keeps it or loses it.
#include "config/ConfigSm.h"

#include "engine/BfdUtils.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilConfigSm");

namespace Vigil {

void ConfigSm::handlePeer(Bfd::Peer const& peer) {
  if (!initialized_) {
    ZEM_TRACE_CALL(9, " not initialized. Peer: {}Return.", peer);
    return;
  }
  ZEM_TRACE_CALL(8, " Peer : {}", peer);
  auto const status = statusPeer_->peerStatus(peer);
  auto const type = expectedType(peer);
  // A member link is never routed itself; its VRF is that of its aggregate.
  bool const qualifies =
      configPeer_->peerConfig(peer) && type && (peer.isMember() || intfServesVrf(peer));
  if (!qualifies || (status && status->type() != type)) {
    retirePeer(peer, type.value_or(Bfd::OperSessionType::normal));
  }
  if (qualifies) {
    refreshPeer(peer);
  }
}

// Empty for a peer that no session could run: requests and modes come from other programs.
std::optional<Bfd::OperSessionType> ConfigSm::expectedType(Bfd::Peer const& peer) const {
  auto const mode = statusIntf_->perLink(peer.intf);
  bool const known = peer.type == Bfd::SessionType::normal
                         ? mode <= Bfd::PerlinkMode::rfc7130
                         : peer.isMember() || peer.type == Bfd::SessionType::vxlan;
  if (!known || peer.ip.af() == Pelix::AddressFamily::unset) {
    ZEM_TRACE(0, " no session for {} in per-link mode {}: unknown type, mode or family", peer,
              mode);
    return std::nullopt;
  }
  return operSessionTypeForPeerType(peer, mode);
}

bool ConfigSm::intfServesVrf(Bfd::Peer const& peer) const {
  auto const l3Config = l3IntfConfigDir_->intfConfig(peer.intf);
  auto const intfStatus = allIntfStatusDir_->intfStatus(peer.intf);
  auto const model =
      intfStatus ? intfStatus->forwardingModel() : Interface::ForwardingModel::unknown;
  bool const routed = model == Interface::ForwardingModel::routed;
  if (l3Config && l3Config->vrf() != peer.vrf) {
    ZEM_TRACE(9, " delete peer {} from peerStatus as intf no longer in that vrf {}", peer,
              l3Config->vrf());
    return false;
  }
  if (!l3Config && routed && !peer.intf.empty()) {
    ZEM_TRACE(9, " no intfConfig for intf {}. del peerStatus", peer.intf);
    return false;
  }
  if (!routed && !peer.vrf.isDefault()) {
    ZEM_TRACE(9, " delete peer {} from peerStatus as non-routed intf can't be in NDvrf {} mode {}",
              peer, peer.vrf, model);
    return false;
  }
  return true;
}

bool ConfigSm::intfUp(Pelix::IntfId intf) const {
  auto const status = allIntfStatusDir_->intfStatus(intf);
  return status && status->operStatus() == Interface::IntfOperStatus::up;
}

// The session ends with AdminDown, so that the neighbour does not take its end for a failure of
// the path (RFC 5882 section 3.2).
void ConfigSm::retirePeer(Bfd::Peer const& peer, Bfd::OperSessionType expected) {
  auto const status = statusPeer_->peerStatus(peer);
  if (status) {
    ZEM_TRACE(9, "  Setting adminDownSending flag for {}", peer);
    status->adminDownSendingIs(true);
  }
  ZEM_TRACE(9,
            " deleting peerStatus due to peerConfig removed/not-existent or session type mismatch"
            ". type {} exp {}",
            status ? status->type() : Bfd::OperSessionType::normal, expected);
  delPeerStatusInfo(peer);
}

void ConfigSm::refreshPeer(Bfd::Peer const& peer) {
  updatePeerAppList(peer);
  ZEM_TRACE(9, " Propogate global adminDown setting to peerConfig");
  handlePeerConfigAdminDown(peer);
  // An RFC 7130 aggregate comes up only after its sessions have (RFC 7130 section 3).
  if (statusIntf_->perLink(peer.intf) == Bfd::PerlinkMode::rfc7130 ||
      peer.type == Bfd::SessionType::vxlan || intfUp(peer.intf)) {
    updatePeerStatusInfo(peer);
    doUpdatePeerInterval(peer);
  } else {
    ZEM_TRACE(9, " missing intfStatus or interface is not up, skip creating peerStatus");
  }
}

void ConfigSm::updatePeerStatusInfo(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " for peer: {}", peer);
  auto const config = configPeer_->peerConfig(peer);
  auto const type = expectedType(peer);
  // A change of per-link mode comes here unchecked, at start-up even for a withdrawn peer.
  if (!config || !type) {
    return;
  }
  auto const status = peerStatusIs(peer, *type, config->adminDown());
  status->adminDownSendingIs(config->adminDown());
  // The echo of a member session is driven by its LAG session.
  if (!isOperSessionTypeMicro(status->type())) {
    status->echoOnIs(configIntf_->echoOn(peer.intf));
  }
}

// The status comes last: its session is built at once, and reads the other two records.
Zem::Ptr<Bfd::PeerStatus> ConfigSm::peerStatusIs(Bfd::Peer const& peer, Bfd::OperSessionType type,
                                                 bool adminDown) {
  if (!statusPeer_->intfToPeerMap(peer.intf)) {
    ZEM_TRACE(9, " creating intfToPeerMap for peer: {}", peer);
  }
  statusPeer_->intfToPeerMapIs(peer.intf)->peerListIs(peer, true);
  if (!operInfoPeer_->peerOperInfo(peer)) {
    ZEM_TRACE(9, " creating peerOperInfo for peer: {}", peer);
    operInfoPeer_->peerOperInfoIs(peer);
  }
  auto status = statusPeer_->peerStatus(peer);
  if (!status) {
    ZEM_TRACE(9, " creating peerStatus for peer: {}", peer);
    status = statusPeer_->peerStatusIs(peer, type, adminDown);
    ZEM_ASSERT_TEXT(status, "PeerStatus should have been created");
    updatePeerAppList(peer);
  }
  return status;
}

void ConfigSm::delPeerStatusInfo(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " for peer: {}", peer);
  statusPeer_->peerStatusDel(peer);
  operInfoPeer_->peerOperInfoDel(peer);
  if (auto const peers = statusPeer_->intfToPeerMap(peer.intf)) {
    peers->peerListDel(peer);
    maybeDeleteIntfPeerMap(peer.intf);
  }
}

void ConfigSm::maybeDeleteIntfPeerMap(Pelix::IntfId intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  auto const peers = statusPeer_->intfToPeerMap(intf);
  if (!peers) {
    return;
  }
  ZEM_TRACE(9, "   echo: {}, perlink: {}, peers: {}", configIntf_->echoOn(intf),
            statusIntf_->perLink(intf), peers->peerList().size());
  if (peers->peerList().empty()) {
    ZEM_TRACE(9, "   Deleting intfToPeerMap entry for {}", intf);
    statusPeer_->intfToPeerMapDel(intf);
  }
}

std::vector<Bfd::Peer> ConfigSm::peersWithStatus(Pelix::IntfId intf) const {
  std::vector<Bfd::Peer> peers;
  if (auto const map = statusPeer_->intfToPeerMap(intf)) {
    for (auto const& [peer, listed] : map->peerList()) {
      peers.push_back(peer);
    }
  }
  return peers;
}

} // namespace Vigil
