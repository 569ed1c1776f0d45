// The session demultiplexer: it gives every peer status a session machine and a discriminator, and
// connects the machines to the packet engine and to the switch's VRFs and interfaces. The agent
// owns the only one. Each section of the class names the source files that hold it.
#pragma once

#include <map>
#include <optional>
#include <unordered_map>

#include "demux/AcceptLocal.h"
#include "demux/DiscriminatorAllocator.h"
#include "demux/EngineAccess.h"
#include "demux/KernelAccess.h"
#include "demux/LocalRouteSm.h"
#include "demux/Neighbors.h"
#include "demux/NetlinkSm.h"
#include "demux/PeerHistory.h"
#include "demux/SessionDemuxInputs.h"
#include "demux/VrfRoot.h"
#include "engine/RandomSource.h"
#include "session/SessionSm.h"
#include "state/NetNsIntfStatusManager.h"
#include "state/ServiceAclFilterSm.h"
#include "tumo/TimerWheel.h"

namespace Vigil {

class AsyncSessionSm;
class EchoSessionSm;
class KernelMirrorSm;
class LagSessionSm;
class PeerSlots;
class VxlanTunnelSessionSm;
struct ReceivedPacket;

class SessionDemuxSm final : public Zem::Machine,
                             public SessionDemux,
                             public VrfDevices,
                             public EngineListener,
                             public NeighborSessions {
  ZEM_MACHINE(SessionDemuxSm);

  using Inputs = SessionDemuxInputs;

  // Sets every VRF up and starts the synchronisation with the engine.
  explicit SessionDemuxSm(Inputs const& inputs);
  // Tears every VRF down. The engine is told nothing: the next start sweeps it.
  ~SessionDemuxSm() override;

  bool syncing() const { return syncing_; }

  // The requests that the demultiplexer has built in its own name.
  struct DebugCounts {
    U64 debugRxDeleteSessionPacketCount = 0;
    U64 debugTxDeletePacketCount = 0;
    U64 debugDebugLevelPacketCount = 0;
    U64 debugTxPathReadyPacketCount = 0;
    // Received, not built: datagrams from a process that is not the engine.
    U64 debugImpostorDatagramCount = 0;
  };
  DebugCounts const& debugCounts() const { return debugCounts_; }

  // What the LAG of a member has; zero or null for an interface that is in none.
  Bfd::BfdPktInfo bfdPktInfoForPeer(Bfd::Peer const& peer) const;
  Zem::Ptr<Ip::IpIntfStatus const> ipIntfStatusForLag(Pelix::IntfId const& intf) const;
  Zem::Ptr<Ip6::IntfStatus const> ip6IntfStatusForLag(Pelix::IntfId const& intf) const;

private:
  using Disc = Bfd::BfdDiscriminator;
  using PeerStatusPtr = Zem::Ptr<Bfd::PeerStatus>;
  using Message = Pelix::NetlinkMessage;

  // ---- Start-up, and what the sessions read: SessionDemuxSm.cpp ----

  void handleInitialized();
  void initializeVrfs();
  bool active() const { return inputs_.agentRunMode->activeMode(); }

  Zem::Ptr<Bfd::StatusPeer> statusPeer() const override;
  Zem::Ptr<GlobalDiscriminatorStore> globalDiscriminatorStore() const override;
  Zem::Ptr<Bfd::ConfigGlobal const> configGlobal() const override;
  Zem::Ptr<Bfd::ConfigIntf const> configIntf() const override;
  Zem::Ptr<Ip::Config const> ipConfig() const override;
  Zem::Ptr<Ip::Status const> ipStatus() const override;
  Zem::Ptr<Ip6::Config const> ip6Config() const override;
  Zem::Ptr<Ip6::Status const> ip6Status() const override;
  Zem::Ptr<Interface::AllIntfStatusDir const> allIntfStatusDir() const override;
  Zem::Ptr<Interface::EthIntfStatusDir const> ethIntfStatusDir() const override;
  Zem::Ptr<RandomSource> randomSource() const override { return randomSource_; }

  Inputs const inputs_;
  Zem::Ptr<EngineAccess> const engineAccess_;
  Zem::Ptr<KernelAccess> const kernelAccess_;
  Zem::Ptr<RandomSource> const randomSource_;
  Zem::Ptr<Tumo::TimerWheel> const timerWheel_;
  bool initialized_ = false;

  // ---- The machines, by local discriminator: SessionDemuxSm.cpp ----

  Zem::Ptr<SessionSm> sessionSm(Disc disc) const override { return sessionSm_.get(disc); }
  void sessionSmIs(Zem::Ptr<SessionSm> const& session);
  Zem::Ptr<SessionSm> sessionSmDel(Disc disc);
  SessionSm::Inputs sessionInputs(Disc disc, PeerStatusPtr const& peerStatus);

  // Each machine is owned by the collection of its kind, which silences it when it leaves, and is
  // also listed in sessionSm_, which only holds a reference.
  using ZemAsyncSessionSm = Zem::Machines<Disc, AsyncSessionSm>;
  using ZemEchoSessionSm = Zem::Machines<Disc, EchoSessionSm>;
  using ZemLagSessionSm = Zem::Machines<Disc, LagSessionSm>;
  using ZemVxlanTunnelSessionSm = Zem::Machines<Disc, VxlanTunnelSessionSm>;
  using ZemKernelMirrorSm = Zem::Machines<Disc, KernelMirrorSm>;
  using ZemSessionSm = Zem::HashMap<Disc, Zem::Ptr<SessionSm>>;

  // Silencing the demultiplexer does not reach them: each keeps the state that its collection gave
  // it, until it leaves the collection.
  ZemAsyncSessionSm asyncSessionSm_{Zem::ownSwitch};
  ZemEchoSessionSm echoSessionSm_{Zem::ownSwitch};
  ZemLagSessionSm lagSessionSm_{Zem::ownSwitch};
  ZemVxlanTunnelSessionSm vxlanTunnelSessionSm_{Zem::ownSwitch};
  ZemKernelMirrorSm kernelMirrorSm_{Zem::ownSwitch};
  ZemSessionSm sessionSm_;

  // ---- Discriminators: DiscriminatorAllocator.h ----

  // Lookups only: the allocator alone writes to the store.
  GlobalDiscriminatorStore const& discriminators() const {
    return *inputs_.globalDiscriminatorStore;
  }

  DiscriminatorAllocator discAllocator_{this, inputs_.globalDiscriminatorStore, inputs_.statusPeer,
                                        randomSource_};

  // ---- From a peer status to its machine: SessionDemuxPeers.cpp ----

  ZEM_WATCHER(ZemStatusPeer, Bfd::StatusPeer);
  ZEM_WATCHER(ZemConfigBfdLag, Bfd::ConfigBfdLag const);
  ZEM_WATCHER(ZemVxlanTunnelAppConfig, Bfd::VxlanTunnelAppConfig const);

  // A peer that already has an asynchronous or tunnel session has it rebuilt.
  void handlePeer(Bfd::Peer const& peer);
  void handlePeer();
  void handleVrfPeer(L3::VrfName const& vrf);
  void handleBfdLagConfig(Pelix::IntfId const& intf);
  void handleVxlanTunnelCfg(Bfd::Peer const& peer);
  void handleVrfPeerMap(Bfd::Peer const& peer);
  void handleVrfPeerMap();
  bool canRunSession(Bfd::PeerStatus const& peerStatus) const;
  void createOrKeepSessionSm(PeerStatusPtr const& peerStatus);
  Zem::Ptr<SessionSm> createSessionSm(PeerStatusPtr const& peerStatus);
  Zem::Ptr<SessionSm> newLagSessionSm(SessionSm::Inputs const& common);
  Zem::Ptr<SessionSm> newVxlanTunnelSessionSm(SessionSm::Inputs const& common);
  Zem::Ptr<SessionSm> newAsyncSessionSm(SessionSm::Inputs const& common);
  // Hands over its interface's status for its peer's address family.
  void bindIpStatus(SessionSm& session);
  Zem::Ptr<Bfd::VxlanTunnelConfig const> vxlanTunnelConfig(Bfd::Peer const& peer) const;

  ZemStatusPeer statusPeer_{this, inputs_.statusPeer};
  ZemConfigBfdLag configBfdLag_{this, inputs_.configBfdLag};
  ZemVxlanTunnelAppConfig vxlanTunnelAppConfig_{this, inputs_.vxlanTunnelAppConfig};
  ZemVxlanTunnelAppConfig vxlanTunnelTestAppConfig_{this, inputs_.vxlanTunnelTestAppConfig};
  Zem::Ptr<VrfPeerStatusDir> const vrfPeerMap_ = vrfPeerStatusDirFactory("Bfd");
  Zem::Ptr<PeerSlots> peerSlots_;

  // ---- Changes inside a peer status: SessionDemuxPeerStatus.cpp ----

  ZEM_WATCHER(PeerStatusSm, Bfd::PeerStatus const);

  void watchPeerStatus(Bfd::Peer const& peer);
  void handleEchoOn(Bfd::Peer const& peer);
  void handleLocalDisc(Bfd::Peer const& peer);
  void createOrUpdateEchoSsm(Bfd::Peer const& peer, bool echoOn);
  Zem::Ptr<EchoSessionSm> echoSessionSmIs(PeerStatusPtr const& peerStatus);
  void adjustEchoSessionSm(EchoSessionSm& echo);
  void deleteEchoSessionSm(Bfd::PeerStatus& peerStatus);

  Zem::Watchers<Bfd::Peer, PeerStatusSm> peerStatus_;

  // ---- The end of a machine: SessionDemuxDeletion.cpp ----

  void handlePeerDeletion(Bfd::Peer const& peer);
  void maybeDeleteSessionSm(Bfd::Peer const& peer);
  void handleGracefulDeletion(Bfd::Peer const& peer, Disc disc) override;
  void forcePeerDeletion(PeerStatusPtr const& peerStatus);
  void deleteSessionSm(Bfd::Peer const& peer, Disc disc);
  void dropTypedSessionSm(Disc disc);
  bool sendsControlPackets(Disc disc) const { return bool(controlSessionSm(disc)); }
  // An asynchronous session or a tunnel's; null for any other.
  Zem::Ptr<AsyncSessionSm> controlSessionSm(Disc disc) const;
  bool statusRecords(Bfd::Peer const& peer, Disc disc) const;
  // For a machine that has left the collection of its kind: quarantines its discriminator.
  void sessionSmDelAndCleanup(Disc disc);
  void sessionSmDelAndCleanupPeer(Bfd::Peer const& peer, Disc disc);

  // ---- Peer history: PeerHistory.h, and the counters: SessionDemuxHistory.cpp ----

  Zem::Ptr<Bfd::HistoryEntry> reserveHistoryEntry(Bfd::Peer const& peer, Disc disc,
                                                  bool rxActive) override;
  void handleTxStats(L3::VrfName const& vrf, BfdMsgTxStats const& body);
  void handleRxStats(L3::VrfName const& vrf, BfdMsgRxStats const& body);

  PeerHistory peerHistory_{inputs_.statusPeer, inputs_.configInfo};

  // ---- Requests to the engine: SessionDemuxRequests.cpp ----

  ZEM_WATCHER(ZemConfigGlobal, Bfd::ConfigGlobal const);

  // Dropped when the VRF has no root.
  void sendBfdNetlinkMessage(L3::VrfName const& vrf, nlmsghdr* msg) override;
  std::optional<int> sendFailureNotice(L3::VrfName const& vrf, nlmsghdr const* msg) override;
  U32 nextRequest(L3::VrfName const& vrf) const override;
  bool answered(L3::VrfName const& vrf, U32 request) const override;
  void handleDebugLevel();
  void sendTxPathReady();
  void deleteTickdTxPacket(L3::VrfName const& vrf, Disc disc);
  void deleteTickdRxSession(L3::VrfName const& vrf, Disc disc);

  ZemConfigGlobal configGlobal_{this, inputs_.configGlobal};
  DebugCounts debugCounts_;

  // ---- Messages from the engine: SessionDemuxReceive.cpp ----

  void handleMessage(L3::VrfName const& vrf, Message const& message) override;
  void handleImpostorDatagram(L3::VrfName const& vrf) override;
  void handleResync(L3::VrfName const& vrf, U32 seq) override;
  template <class Body>
  void withBody(void (Self::*handler)(L3::VrfName const&, Body const&), L3::VrfName const& vrf,
                Message const& message);
  void handleNlmsgError(L3::VrfName const& vrf, Message const& message);
  void handleNlmsgDone(L3::VrfName const& vrf, Message const& message);
  void handleTxSetPacket(L3::VrfName const& vrf, BfdMsgTxSetPacket const& body);
  void handleRxSetSession(L3::VrfName const& vrf, BfdMsgRxSetSession const& body);
  void handleSessionFailure(L3::VrfName const& vrf, BfdMsgSessionFailure const& body);
  void handleModuleStats(L3::VrfName const& vrf, Message const& message);
  void doSsmDispatch(Disc disc, Pelix::Bytes bfdMsg, BfdMsgType msgType);

  // ---- From a received packet to its session: SessionDemuxPackets.cpp ----

  void handleRxPacketChange(L3::VrfName const& vrf, tickd_msg_rx_packet_change const& body);
  bool admitPacket(L3::VrfName const& vrf, ReceivedPacket const& packet, U32 ifIndex, Disc disc);
  Pelix::IpGenAddr expectedSource(SessionSm const& session) const;
  // These give 0 when there is no such session.
  Disc findDiscriminator(L3::VrfName const& vrf, tickd_msg_rx_packet_change const& body,
                         ReceivedPacket const& packet) const;
  Disc getDiscriminatorFromIntfToPeerMap(L3::VrfName const& vrf, U32 ifIndex, U32 memberIfIndex,
                                         Pelix::IpGenAddr const& peerIp,
                                         Pelix::IpGenAddr const& dstIp) const;
  Disc getDiscriminatorFromIpToPeerMap(Pelix::IpGenAddr const& peerIp) const;
  Disc discriminatorOnIntf(Bfd::Peer const& peer) const;
  Pelix::IntfId intfByIfIndex(L3::VrfName const& vrf, U32 ifIndex) const;
  std::optional<Bfd::PerlinkMode> memberSessionMode(Pelix::IntfId const& lag,
                                                    Pelix::IpGenAddr const& dstIp) const;

  // One entry for each address, whatever its VRF: the peer that was handled last.
  std::unordered_map<Pelix::IpGenAddr, Bfd::Peer, Zem::Hash> ipToPeerMap_;

  // ---- The service ACL: SessionDemuxAcl.cpp ----

  ZEM_WATCHER(ZemServiceAclStatus, Acl::StatusService);

  // Without the filter, as on the standby, everything is permitted.
  void startServiceAclFilter();
  // Only judges. What a denial does to the session is the caller's to decide.
  bool validateAcl(L3::VrfName const& vrf, ReceivedPacket const& packet, U32 ifIndex,
                   Disc disc) const;
  void handleAclChange(Acl::AclTypeAndVrfName const& key);
  void recheckLastPacket(SessionSm const& session);
  void failDeniedSession(Disc disc);

  ZemServiceAclStatus serviceAclStatus_{this, inputs_.serviceAclStatus};
  Zem::Child<Acl::ServiceAclFilterSm, Zem::Name, Zem::Ptr<Acl::Config const>,
             Zem::Ptr<Acl::ServiceAclTypeVrfMap const>, Zem::Ptr<Acl::StatusService>>
      serviceAclFilterSm_{this};

  // ---- Mark and sweep: SessionDemuxSync.cpp ----

  bool ssoReconcile() const override { return ssoReconcile_; }
  std::optional<Zem::Seconds> sentSince(Disc disc) const override;
  Zem::Seconds heardAt() const override { return handingOnHeardAt_.value_or(Zem::now()); }
  void markEngineEntries();
  // After the mark, with syncing_ set.
  void startVrfSyncs();
  void maybeFinalizeSync(L3::VrfName const& vrf, U32 answeredSeq);
  void finalizeSync(VrfRoot& root);
  // Also for a root that has just left vrfRoot_. The last one ends the sync.
  void stopAwaitingSync(VrfRoot& root);
  void endSync();
  void sweepKernelMirror();
  void handleVrfSweep();
  void handleTxPathReady();
  // Whether what a request that the last process withdrew still says, with no session left to say
  // it, keeps the neighbour listening: AdminDown that it may not have heard yet, or Init or Up.
  static bool saysMoreThanDown(BfdMsgTxSetPacket const& body);
  void holdOrphanedAdminDown(L3::VrfName const& vrf, BfdMsgTxSetPacket const& body);
  void handleOrphanedAdminDownHolds();

  bool syncing_ = true;
  U32 numVrfsSyncing_ = 0;
  bool ssoReconcile_ = false;
  // Each with its VRF, the end of its hold, and its peer where the mirrored entry names it.
  struct OrphanedAdminDown {
    L3::VrfName vrf;
    Zem::Seconds end;
    std::optional<Bfd::Peer> peer;
  };
  std::map<Disc, OrphanedAdminDown> orphanedAdminDowns_;
  // The peer is requested again, under another discriminator: the neighbour is to hear that one.
  bool requestedAgain(Disc orphan) const;
  void endOrphanedAdminDowns(Bfd::Peer const& peer);
  Zem::Timer orphanedAdminDownTimer_{this, timerWheel_, [this] { handleOrphanedAdminDownHolds(); }};

  // ---- The standby's mirror sessions: SessionDemuxMirror.cpp ----

  ZEM_WATCHER(ZemKernelMirrorMsg, Bfd::KernelMirrorMsg);

  bool mirroring() const;
  void handleKernelMirrorMsgTx(Disc const& disc);
  void handleKernelMirrorMsgRx(Disc const& disc);
  void handleKernelMirrorMsgTx();
  void handleKernelMirrorMsgRx();
  void handleKernelMirrorMsgVrfTx(L3::VrfName const& vrf);
  void handleKernelMirrorMsgVrfRx(L3::VrfName const& vrf);
  // The entries of one direction, of every VRF or of one, each as if it had just changed.
  template <class Entry>
  void replayKernelMirror(Zem::HashMap<Disc, Entry> const& entries,
                          void (Self::*handle)(Disc const&),
                          std::optional<L3::VrfName> const& vrf = std::nullopt);
  // Null until the peer's VRF is set up and its status names the discriminator. Whichever of the
  // two comes last replays the entries. A withdrawn session's AdminDown hold needs no status.
  Zem::Ptr<KernelMirrorSm> kernelMirrorSmIs(Disc disc, Bfd::Peer const& peer,
                                            bool adminDownHold = false);
  U32 mirrorIfIndex(KernelMirrorSm const& mirror) const;
  void sendMirroredTx(KernelMirrorSm& mirror);
  void maybeDeleteKernelMirrorSm(Disc disc);
  // Whether a stand-in has the discriminator, and has been given the peer's tunnel if so.
  bool mirroredTunnelIs(Disc disc, Bfd::Peer const& peer);

  ZemKernelMirrorMsg kernelMirrorMsg_{this, inputs_.kernelMirrorMsg};

  // ---- From standby to active: SessionDemuxTakeOver.cpp ----

  ZEM_WATCHER(ZemAgentRunMode, AgentRunMode const);

  void handleAgentRunMode();
  void takeVrfOver(VrfRoot& root);
  void dropMirrorSessions();
  void forgetDepartedPeers();
  void keepUnreadPacket(L3::VrfName const& vrf, Disc disc, tickd_msg_rx_packet_change const& body,
                        bool final);
  void passUnreadPacketsOn();

  ZemAgentRunMode agentRunMode_{this, inputs_.agentRunMode};
  // For each stand-in, what our engine passed up that no session has read, each with the moment
  // that it was passed up: the last Final, if one came, and the last packet after it. While they
  // are handed on, the moment of the one in hand.
  struct UnreadPacket {
    L3::VrfName vrf;
    std::vector<U8> bytes;
    Zem::Seconds heardAt;
    bool final;
  };
  std::map<Disc, std::vector<UnreadPacket>> unreadPackets_;
  std::optional<Zem::Seconds> handingOnHeardAt_;
  // When our engine began to transmit, and since when it has sent each stand-in's packet, until
  // the sessions that replace them have resumed.
  std::optional<Zem::Seconds> txPathOpenedAt_;
  std::map<Disc, Zem::Seconds> sentSince_;

  // ---- VRFs: SessionDemuxVrfs.cpp ----

  ZEM_WATCHER(ZemAllVrfStatusLocal, Ip::AllVrfStatusLocal const);
  ZEM_WATCHER(ZemVrfStatusLocal, Ip::VrfStatusLocal const);
  ZEM_WATCHER(ZemKernelIntfDir, Interface::DeviceIntfStatusDir const);
  struct ZemVr final : Zem::Watcher<Self, VrfRoot const> {
    using Watcher::Watcher;
    void react(Change const& change) override;
    ZemKernelIntfDir kernelIntfDir{&owner()};
  };

  // Keeps the VRF's watcher in step with the local VRF status.
  void watchVrfStatusLocal(L3::VrfName const& vrf);
  void handleVrfState(Ip::VrfStatusLocal const& status);
  void handleVrf(L3::VrfName const& vrf);
  void handleVrfCreate(L3::VrfName const& vrf);
  bool needsSetUp(L3::VrfName const& vrf) const;
  Zem::Ptr<VrfRoot> vrfRootIs(L3::VrfName const& vrf, Zem::Ptr<NetlinkSm> const& netlinkSm);
  void doServeVrf(VrfRoot& root);
  void doTrackKernelInterfaces(VrfRoot const& root, Pelix::NamespaceName ns);
  void doCatchUp(L3::VrfName const& vrf);
  void handleVrfDel(L3::VrfName const& vrf);
  void doRemoveVrfResources(L3::VrfName const& vrf);
  void doUntrackKernelInterfaces(Pelix::NamespaceName ns);
  // The agent's own client configuration. A VRF without a root gets none.
  void appVrfConfigInit(L3::VrfName const& vrf);
  void appVrfConfigDel(L3::VrfName const& vrf);
  Zem::Ptr<Zem::Dir> appVrfDir(L3::VrfName const& vrf) const;
  Zem::Ptr<VrfRoot> vrfRoot(L3::VrfName const& vrf) const { return vrfRoot_.get(vrf); }
  Zem::Ptr<Interface::DeviceIntfStatusDir const>
  kernelIntfDir(L3::VrfName const& vrf) const override;
  Pelix::NamespaceName networkNamespace(L3::VrfName const& vrf) const override;

  ZemAllVrfStatusLocal allVrfStatusLocal_{this, inputs_.allVrfStatusLocal};
  Zem::Watchers<L3::VrfName, ZemVrfStatusLocal> vrfStatusLocal_;
  Zem::HashMap<L3::VrfName, Zem::Ptr<VrfRoot>> vrfRoot_;
  Zem::Watchers<L3::VrfName, ZemVr> vr_;
  Zem::HashMap<L3::VrfName, Pelix::NamespaceName> vrfNsMap_;
  Zem::Child<Interface::NetNsIntfStatusManagerRoot, Zem::Ptr<Interface::AllIntfStatusDir const>,
             Zem::Ptr<Interface::AllIntfStatusLocalDir const>, bool>
      intfStatusManagerRoot_{this};

  // ---- Local routes: SessionDemuxLocalRoutes.cpp ----

  void handleRouteForAddr(Bfd::Peer const& peer, bool add) override;
  Zem::Ptr<LocalRouteSm> localRouteSmIs(L3::VrfName const& vrf);
  void doReconcileLocalRoutes(L3::VrfName const& vrf);
  void doRemoveLocalRoutes(L3::VrfName const& vrf);

  Zem::Machines<L3::VrfName, LocalRouteSm> localRouteSm_{this};

  // ---- Interfaces: SessionDemuxInterfaces.cpp ----

  ZEM_WATCHER(ZemConfigIntf, Bfd::ConfigIntf const);
  ZEM_WATCHER(ZemAllIntfStatusDir, Interface::AllIntfStatusDir const);
  ZEM_WATCHER(ZemIpStatus, Ip::Status const);
  ZEM_WATCHER(ZemIp6Status, Ip6::Status const);
  ZEM_WATCHER(ZemIpConfig, Ip::Config const);
  ZEM_WATCHER(ZemIp6Config, Ip6::Config const);
  ZEM_WATCHER(ZemL3Status, L3::Intf::StatusDir const);
  ZEM_WATCHER(ZemL3IntfStatus, L3::Intf::Status const);
  // The ports that an aggregate requests, by which a member's stand-in finds its aggregate.
  ZEM_WATCHER(ZemBfdLagConfig, Bfd::BfdLagConfig const);
  // The MAC addresses of ports, from which members send.
  ZEM_WATCHER(ZemEthIntfStatusDir, Interface::EthIntfStatusDir const);
  // The host rewrites an interface's MAC address in place, so each entry is watched on its own.
  ZEM_WATCHER(ZemEthIntfStatus, Interface::EthIntfStatus const);

  void handleIntfVrf(Pelix::IntfId const& intf);
  void handleIntfVrf();
  void handleIfIndex(Pelix::IntfId const& intf);
  void handleIfIndex();
  // 0 when the interface has no device in its VRF.
  U32 getIfIndex(Pelix::IntfId const& intf) const;
  L3::VrfName vrfOfIntf(Pelix::IntfId const& intf) const;
  void handleIntfPeer(Pelix::IntfId const& intf);
  void handleIpConfig(Pelix::IntfId const& intf);
  void handleIntfStatus(Pelix::IntfId const& intf);
  void handleNeighborConfig(Pelix::IntfId const& intf);
  template <class Kind, class Step>
  void forEachSessionOn(Pelix::IntfId const& intf, Step step) const;
  Pelix::IntfId lagIntfIdForIntfId(Pelix::IntfId intf) const override;
  // A member's stand-in needs its port's MAC address, its aggregate's membership and the entities
  // of the aggregate's interface, which may come in any order, and after the active side's record
  // of the member. Whichever comes has the stand-ins of the members concerned look again.
  void watchBfdLagConfig(Pelix::IntfId const& lag);
  void handleMembersOfLag(Pelix::IntfId const& lag);
  void handleMemberPort(Pelix::IntfId const& port);
  void watchOwnMacs();
  void watchOwnMac(Pelix::IntfId const& intf);
  void handleOwnMac(Pelix::IntfId const& intf);

  ZemConfigIntf configIntf_{this, inputs_.configIntf};
  ZemAllIntfStatusDir allIntfStatusDir_{this, inputs_.allIntfStatusDir};
  ZemEthIntfStatusDir ethIntfStatusDir_{this, inputs_.ethIntfStatusDir};
  ZemIpStatus ipStatus_{this, inputs_.ipStatus};
  ZemIp6Status ip6Status_{this, inputs_.ip6Status};
  ZemIpConfig ipConfig_{this, inputs_.ipConfig};
  ZemIp6Config ip6Config_{this, inputs_.ip6Config};
  ZemL3Status l3Status_{this, inputs_.l3Status};
  Zem::Watchers<Pelix::IntfId, ZemL3IntfStatus> l3IntfStatus_;
  Zem::Watchers<Pelix::IntfId, ZemBfdLagConfig> bfdLagConfig_;
  Zem::Watchers<Pelix::IntfId, ZemEthIntfStatus> ethIntfStatus_;

  // ---- accept_local on echo interfaces: AcceptLocal.h ----

  void handleIntfEchoOn(Pelix::IntfId const& intf) { acceptLocal_->handleIntfEchoOn(intf); }
  void handleIntfEchoOn();
  void handleIsdnEchoOn(Pelix::IntfId const& intf) { acceptLocal_->handleIsdnEchoOn(intf); }

  Zem::Child<AcceptLocal, VrfDevices const*, Zem::Ptr<KernelAccess>,
             Zem::Ptr<Bfd::ConfigIntf const>, Zem::Ptr<L3::Intf::StatusDir const>>
      acceptLocal_{this};

  // ---- Neighbours: Neighbors.h, and their sessions: SessionDemuxNeighbors.cpp ----

  void wakeArpWaiter(Disc disc) override;
  void readdressFrames(Disc disc, VirtualIp::VrfIpPair const& vrfIp) override;
  // Has each machine of the discriminator build its frame again; an echo session by `echoStep`.
  void reframe(Disc disc, void (EchoSessionSm::*echoStep)());
  Pelix::EthAddr peerEthAddrForPeer(Bfd::Peer const& peer) const override;
  Pelix::EthAddr peerEthAddrForLag(Bfd::Peer const& peer) const override;
  void doAddToArpWaiter(Bfd::Peer const& peer, Disc disc) override;
  void doAddToNeighborUsers(Bfd::Peer const& peer, Disc disc) override;

  Zem::Child<Neighbors, NeighborSessions*, Zem::Ptr<Arp::Table::Status const>,
             Zem::Ptr<Vrf::VrfIdMap::Status const>, Zem::Ptr<Bfd::ConfigBfdLag const>>
      neighbors_{this};
};

Zem::Ptr<SessionDemuxSm> sessionDemuxSmFactory(SessionDemuxSm::Inputs const& inputs);

} // namespace Vigil
