// What BFD is asked to do: the operator's settings and the clients' requests. The agent reads
// them, and merges the requests into ConfigPeer, the one entity here that it writes.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "state/BfdTypes.h"
#include "zem/Entity.h"

namespace Bfd {

class ConfigGlobal : public Zem::Entity {
  ZEM_ENTITY(ConfigGlobal, Entity);
  using Entity::Entity;

  // The Required Min RX Interval that a session advertises while its echo function is active.
  ZEM_ATTRIBUTE(BfdSlowTimer, bfdSlowTimer, defaultSlowTimer);
  ZEM_ATTRIBUTE(bool, debugSeqNum);
  ZEM_ATTRIBUTE(U16, debugLevel); // of the packet engine
  ZEM_ATTRIBUTE(bool, bfdAdminDown);
  // The source addresses of RFC 7130 sessions on an aggregate that is not routed.
  ZEM_ATTRIBUTE(Pelix::IpGenAddr, localAddrV4);
  ZEM_ATTRIBUTE(Pelix::IpGenAddr, localAddrV6);
};

class ConfigInfo : public Zem::Entity {
  ZEM_ENTITY(ConfigInfo, Entity);
  using Entity::Entity;

  // The generation with which new history entries are stamped.
  ZEM_ATTRIBUTE(U16, genId);
};

class IntfConfig : public Zem::Entity {
  ZEM_ENTITY(IntfConfig, Entity);
  // Given its intervals at birth, the entry never shows running sessions the default ones.
  explicit IntfConfig(Pelix::IntfId const& intfId, BfdIntfConfig const& cfg = {})
      : intfId_(intfId), cfg_(cfg) {}

  ZEM_CONSTANT(Pelix::IntfId, intfId);
  ZEM_ATTRIBUTE(BfdIntfConfig, cfg);
};

// The far end of an RFC 7130 aggregate.
class NeighborAddrIntfConfig : public Zem::Entity {
  ZEM_ENTITY(NeighborAddrIntfConfig, Entity);
  explicit NeighborAddrIntfConfig(Pelix::IntfId const& intfId) : intfId_(intfId) {}

  ZEM_CONSTANT(Pelix::IntfId, intfId);
  ZEM_ATTRIBUTE(Pelix::IpGenAddr, neighborAddrV4);
  ZEM_ATTRIBUTE(Pelix::IpGenAddr, neighborAddrV6);
};

class ConfigIntf : public Zem::Entity {
  ZEM_ENTITY(ConfigIntf, Entity);
  using Entity::Entity;

  // For every interface that has no intfConfig.
  ZEM_ATTRIBUTE(BfdIntfConfig, globalCfg);
  ZEM_CHILDREN(Pelix::IntfId, IntfConfig, intfConfig);
  ZEM_COLLECTION(Pelix::IntfId, bool, echoOn);
  // The mode requested; StatusIntf has the one granted.
  ZEM_COLLECTION(Pelix::IntfId, PerlinkMode, perLink);
  ZEM_CHILDREN(Pelix::IntfId, NeighborAddrIntfConfig, neighborAddrIntfConfig);
};

// Where an aggregate's RFC 7130 frames go. All zero means none.
struct BfdPktInfo {
  U16 reserved = 0;
  Pelix::EthAddr ethAddr;
  ZEM_FIELDS(BfdPktInfo, reserved, ethAddr);
};

// For each port, the aggregates that have ever requested it. Entries are only hints, checked when
// they are used, so no removal of a port or an aggregate can leave a wrong answer behind.
using LagsByReqPort = std::unordered_map<Pelix::IntfId, std::vector<Pelix::IntfId>, Zem::Hash>;

// One aggregate. It is made by ConfigBfdLag::bfdLagConfigIs.
class BfdLagConfig : public Zem::Entity {
  ZEM_ENTITY(BfdLagConfig, Entity);
  BfdLagConfig(Pelix::IntfId const& intfId, std::shared_ptr<LagsByReqPort> lagsByReqPort)
      : intfId_(intfId), lagsByReqPort_(std::move(lagsByReqPort)) {}

  ZEM_CONSTANT(Pelix::IntfId, intfId);
  // The ports that are to run a member session.
  ZEM_KEYED(Pelix::IntfId, bool, bfdReqPort, false);
  void bfdReqPortIs(Pelix::IntfId const& port, bool requested);
  // The ports that are in the aggregate now, and whose sessions count towards its state.
  ZEM_COLLECTION(Pelix::IntfId, bool, memberPort);
  ZEM_ATTRIBUTE(BfdPktInfo, bfdPktInfo);

private:
  std::shared_ptr<LagsByReqPort> lagsByReqPort_;
};

class ConfigBfdLag : public Zem::Entity {
  ZEM_ENTITY(ConfigBfdLag, Entity);
  using Entity::Entity;

  ZEM_KEYED(Pelix::IntfId, Zem::Ptr<BfdLagConfig>, bfdLagConfig, true);
  Zem::Ptr<BfdLagConfig> bfdLagConfigIs(Pelix::IntfId const& lag);

  // The aggregate that requests a session on the port, or the empty id.
  Pelix::IntfId lagOfReqPort(Pelix::IntfId const& port) const;

private:
  std::shared_ptr<LagsByReqPort> lagsByReqPort_ = std::make_shared<LagsByReqPort>();
};

struct PeerAppVersion {
  U32 version = 0;
  ZEM_FIELDS(PeerAppVersion, version);
};

// The requests of one application in one VRF.
class AppConfig : public Zem::Entity {
  ZEM_ENTITY(AppConfig, Entity);
  using Entity::Entity;

  // 0 until the application is ready to have its requests read.
  ZEM_ATTRIBUTE(U32, appPid);
  ZEM_COLLECTION(Peer, PeerAppVersion, peerConfigVer);
};

// Never changed: a changed tunnel is published as a new entity in place of the old one.
class VxlanTunnelConfig : public Zem::Entity {
  ZEM_ENTITY(VxlanTunnelConfig, Entity);
  VxlanTunnelConfig(Peer const& peer, VxlanTunnel const& vxlanTunnel,
                    BfdIntfConfig const& intervalConfig)
      : peer_(peer), vxlanTunnel_(vxlanTunnel), intervalConfig_(intervalConfig) {}

  ZEM_CONSTANT(Peer, peer);
  ZEM_CONSTANT(VxlanTunnel, vxlanTunnel);
  ZEM_CONSTANT(BfdIntfConfig, intervalConfig);
};

// The requests of a tunnel controller, each with the tunnel that its session runs through.
class VxlanTunnelAppConfig : public AppConfig {
  ZEM_ENTITY(VxlanTunnelAppConfig, AppConfig);
  using AppConfig::AppConfig;

  ZEM_REFERENCES(Peer, VxlanTunnelConfig const, vxlanTunnelConfig, peer);
};

// A peer that at least one application has requested.
class PeerConfig : public Zem::Entity {
  ZEM_ENTITY(PeerConfig, Entity);
  explicit PeerConfig(Peer const& peer) : peer_(peer) {}

  ZEM_CONSTANT(Peer, peer);
  ZEM_ATTRIBUTE(bool, adminDown);
  ZEM_ATTRIBUTE(bool, debugSeqNum);
  ZEM_COLLECTION(Zem::Name, AppPeerVersion, registeredApp);
};

// The requested peers of one interface, tunnel peers excepted.
class IntfToPeerConfigMap : public Zem::Entity {
  ZEM_ENTITY(IntfToPeerConfigMap, Entity);
  explicit IntfToPeerConfigMap(Pelix::IntfId const& intfId) : intfId_(intfId) {}

  ZEM_CONSTANT(Pelix::IntfId, intfId);
  ZEM_REFERENCES(Peer, PeerConfig const, peerList, peer);
};

class ConfigPeer : public Zem::Entity {
  ZEM_ENTITY(ConfigPeer, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(Peer, PeerConfig, peerConfig);
  ZEM_CHILDREN(Pelix::IntfId, IntfToPeerConfigMap, intfToPeerConfigMap);
  // The supervisor that recorded the configuration.
  ZEM_ATTRIBUTE(U32, cellId);
};

} // namespace Bfd
