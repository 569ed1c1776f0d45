// The settings that a peer takes from its interface or from the whole switch: intervals and echo.
#include "config/ConfigSm.h"

#include "engine/BfdUtils.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilConfigSm");

namespace Vigil {

void ConfigSm::IntfConfigSm::react(Change const& change) {
  change.on(Bfd::IntfConfig::cfgAttr, [this] { handleIntfInterval(); });
}

// A change that arrives before initialization is dropped here. It stays in the stored settings,
// and refreshPeer reads those again for each peer it gives a status.
void ConfigSm::IntfConfigSm::handleIntfInterval() {
  if (!owner().initialized_) {
    return;
  }
  auto const& cfg = get()->cfg();
  ZEM_TRACE_CALL(9, " Intf : {} minTx : {} minRx : {} mult : {}", get()->intfId(), cfg.minTx,
                 cfg.minRx, cfg.mult);
  owner().doUpdateIntfInterval(get()->intfId());
}

// The members of an aggregate are left to its LAG session, which passes the change on.
void ConfigSm::doUpdateIntfInterval(Pelix::IntfId intf) {
  ZEM_TRACE_CALL(8, " for interface: {}", intf);
  for (auto const& peer : peersWithStatus(intf)) {
    doUpdatePeerInterval(peer);
  }
}

// Walks all statuses, also those on interfaces with settings of their own. For these intfIntervals
// returns the interface's values as before, but the slow timer comes from the switch for every
// peer.
void ConfigSm::handleGlobalCfg() {
  ZEM_TRACE_CALL(8, " {}", initialized_);
  auto const& cfg = configIntf_->globalCfg();
  ZEM_TRACE_CALL(9, " new global minTx : {} minRx : {} mult : {} slowTimer : {}", cfg.minTx,
                 cfg.minRx, cfg.mult, configGlobal_->bfdSlowTimer());
  for (auto const& [peer, status] : statusPeer_->peerStatus()) {
    doUpdatePeerInterval(peer);
  }
}

// Runs through updatePeerStatusInfo, which applies the echo setting to sessions that are not
// micro. The intervals are left alone.
void ConfigSm::handleEchoOn(Pelix::IntfId intf) {
  ZEM_TRACE_CALL(8, " for {} {}", intf, initialized_);
  ZEM_TRACE(9, " intf: {}, echoOn: {}", intf, configIntf_->echoOn(intf));
  for (auto const& peer : peersWithStatus(intf)) {
    updatePeerStatusInfo(peer);
  }
}

// A peer without a status is skipped and needs no retry, because refreshPeer and handlePerlink
// call this right after updatePeerStatusInfo.
void ConfigSm::doUpdatePeerInterval(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " for peer: {} peer.intf() {}", peer, peer.intf);
  auto const status = statusPeer_->peerStatus(peer);
  if (!status) {
    return;
  }
  auto const cfg =
      peer.type == Bfd::SessionType::vxlan ? tunnelIntervals(peer) : intfIntervals(peer);
  status->intervalConfigIs(cfg);
  // Echo has no receive setting of its own: a minRx of 300 also makes the required echo interval
  // 300.
  status->requiredMinEchoRxIntervalIs(cfg.minRx);
  status->slowTimerConfigIs(configGlobal_->bfdSlowTimer());
}

// The list order is the precedence: the first client with an entry for the tunnel wins. A tunnel
// known to neither gets a default-constructed config and does not fall back to the interface or
// global settings.
Bfd::BfdIntfConfig ConfigSm::tunnelIntervals(Bfd::Peer const& peer) const {
  for (auto const& client : {vxlanTunnelAppConfig_, vxlanTunnelTestAppConfig_}) {
    if (auto const tunnel = client->vxlanTunnelConfig(peer)) {
      return tunnel->intervalConfig();
    }
  }
  return {};
}

// A member link takes the settings of its aggregate, so those of the link itself are not
// consulted. The fallback replaces the whole record: minTx, minRx and mult are not mixed between
// interface and global.
Bfd::BfdIntfConfig ConfigSm::intfIntervals(Bfd::Peer const& peer) const {
  auto const intf = peer.isMember() ? lagIntfIdForIntfId(configBfdLag_, peer.intf) : peer.intf;
  if (auto const config = configIntf_->intfConfig(intf)) {
    return config->cfg();
  }
  ZEM_TRACE(9, " using global config interval for {}", peer);
  return configIntf_->globalCfg();
}

} // namespace Vigil
