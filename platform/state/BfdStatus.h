// What the agent publishes: the state of every session, and their history. These records outlive
// the agent's process, and a restarted agent or a standby resumes from them.
#pragma once

#include "state/BfdTypes.h"
#include "zem/Entity.h"

namespace Bfd {

// The state as clients are to act on it: AdminDown at either end is not a failure of the path
// (RFC 5882 section 3.2).
struct ClientStatus {
  OperState state = OperState::down;
  OperState peerState = OperState::down;
  ZEM_FIELDS(ClientStatus, state, peerState);
};

// The whole shared state of one session. The session starts as soon as the record exists, before
// its settings arrive, so the initial values are ones that a session can run on (RFC 5880 6.8.1).
class PeerStatus : public Zem::Entity {
  ZEM_ENTITY(PeerStatus, Entity);
  // One that is shut down from the start says so in its first packet, or the neighbour would see
  // it come up and go again.
  PeerStatus(Peer const& peer, OperSessionType type, bool adminDownSending = false)
      : peer_(peer), type_(type), adminDownSending_(adminDownSending) {}

  ZEM_CONSTANT(Peer, peer);
  ZEM_CONSTANT(OperSessionType, type);

  ZEM_ATTRIBUTE(OperState, status, OperState::down);
  ZEM_ATTRIBUTE(OperState, peerState, OperState::down);
  ZEM_ATTRIBUTE(BfdDiscriminator, localDisc);
  ZEM_ATTRIBUTE(BfdDiscriminator, remoteDisc);

  ZEM_ATTRIBUTE(BfdDiscriminator, echoDisc);
  ZEM_ATTRIBUTE(bool, echoOn);     // requested
  ZEM_ATTRIBUTE(bool, echoSphOn);  // a member link is hunting for a source port
  ZEM_ATTRIBUTE(bool, echoActive); // echoes come back, and their loss is a failure
  ZEM_ATTRIBUTE(U16, echoSrcUdpPort);

  ZEM_ATTRIBUTE(BfdDiagnostics, localDiag);
  ZEM_ATTRIBUTE(BfdInterval, requiredMinEchoRxInterval);
  ZEM_ATTRIBUTE(bool, demandMode);
  ZEM_ATTRIBUTE(bool, final);

  // The intervals as configured, then as advertised.
  ZEM_ATTRIBUTE(BfdIntfConfig, intervalConfig);
  ZEM_ATTRIBUTE(BfdInterval, desiredMinTxInterval, BfdIntfConfig().minTx);
  ZEM_ATTRIBUTE(BfdInterval, requiredMinRxInterval, BfdIntfConfig().minRx);
  ZEM_ATTRIBUTE(BfdMultiplier, detectMult, BfdIntfConfig().mult);
  ZEM_ATTRIBUTE(BfdSlowTimer, slowTimerConfig, defaultSlowTimer);

  ZEM_ATTRIBUTE(bool, remoteDemandMode);
  ZEM_ATTRIBUTE(BfdMultiplier, remoteDetectMult);
  ZEM_ATTRIBUTE(BfdInterval, remoteDesiredTxInterval);
  ZEM_ATTRIBUTE(BfdInterval, remoteMinRxInterval, 1); // 0 would forbid us to transmit
  ZEM_ATTRIBUTE(BfdInterval, remoteMinEchoRxInterval);
  ZEM_ATTRIBUTE(Role, role, Role::active);

  // As negotiated.
  ZEM_ATTRIBUTE(BfdInterval, operTxInterval, 1000); // the slow rate, until it is negotiated
  ZEM_ATTRIBUTE(BfdInterval, operRxInterval);
  // The receive interval of ours in the detection time, which a Poll holds above the one advertised
  // until its Final. 0 where it is not known, as in what an older version stored.
  ZEM_ATTRIBUTE(BfdInterval, heldRxInterval);
  ZEM_ATTRIBUTE(BfdInterval, operEchoTxRxInterval);
  ZEM_ATTRIBUTE(U32, detectTime); // milliseconds

  ZEM_ATTRIBUTE(bool, polling);
  ZEM_ATTRIBUTE(bool, asyncSending);     // the engine was given a periodic packet
  ZEM_ATTRIBUTE(bool, asyncReceiving);   // the engine was given a detection timer
  ZEM_ATTRIBUTE(bool, adminDownSending); // shut down, or about to be deleted gracefully
  ZEM_ATTRIBUTE(bool, debugSeqNum);
  ZEM_COLLECTION(Zem::Name, AppPeerVersion, registeredApp);

  // The last control packet, as it was received.
  ZEM_ATTRIBUTE(BfdHeader, lastHeader);
  ZEM_ATTRIBUTE(Discriminator, lastMyDisc);
  ZEM_ATTRIBUTE(Discriminator, lastYourDisc);
  ZEM_ATTRIBUTE(BfdMicrosecond, lastMinTxIntv);
  ZEM_ATTRIBUTE(BfdMicrosecond, lastMinRxIntv);
  ZEM_ATTRIBUTE(BfdMicrosecond, lastEchoRxIntv);

  // The member sessions that a LAG session wants some client to request.
  ZEM_COLLECTION(Peer, bool, microBfdPeer);
  ZEM_ATTRIBUTE(ClientStatus, clientStatus);
  ZEM_ATTRIBUTE(bool, rxDstUdpMismatch);  // the neighbour sends to the port of another mode
  ZEM_ATTRIBUTE(bool, udpMismatchSyslog); // and that has been logged
  ZEM_ATTRIBUTE(Pelix::IpGenAddr, localIp);
};

// The peers of one interface that have a status.
class IntfToPeerMap : public Zem::Entity {
  ZEM_ENTITY(IntfToPeerMap, Entity);
  explicit IntfToPeerMap(Pelix::IntfId const& intfId) : intfId_(intfId) {}

  ZEM_CONSTANT(Pelix::IntfId, intfId);
  ZEM_COLLECTION(Peer, bool, peerList);
  ZEM_ATTRIBUTE(U32, kernelIfIndex); // 0 while the device is not known
};

// `down` is for every diagnostic except the one of `neighborDown`.
ZEM_ENUM(HistoryEvent, U8, removed, down, neighborDown, localAdminDown, remoteAdminDown);

// A session at the moment of an event. Times are UTC seconds and intervals microseconds.
struct PeerSnapshot {
  Peer peer;
  BfdDiscriminator disc = 0;

  // The counters come from the engine, later and in two replies.
  bool txDone = false;
  bool rxDone = false;
  U64 txCount = 0;
  U64 sentWithin1p = 0;
  U64 sentWithin2p = 0;
  U64 sentWithin3p = 0;
  U64 sentAfter3p = 0;
  U64 rxCount = 0;

  OperState status = OperState::down;
  HistoryEvent event = HistoryEvent::removed;
  Zem::Seconds eventTime = 0;
  Zem::Seconds lastUp = 0;
  Zem::Seconds lastDown = 0;
  BfdDiagnostics lastDiag = BfdDiagnostics::noDiagnostic;
  U32 txInterval = 0;
  U32 rxInterval = 0;
  U32 detectTime = 0;

  ZEM_FIELDS(PeerSnapshot, peer, disc, txDone, rxDone, txCount, sentWithin1p, sentWithin2p,
             sentWithin3p, sentAfter3p, rxCount, status, event, eventTime, lastUp, lastDown,
             lastDiag, txInterval, rxInterval, detectTime);
};

// One slot of the history ring.
class HistoryEntry : public Zem::Entity {
  ZEM_ENTITY(HistoryEntry, Entity);
  explicit HistoryEntry(U16 seq) : seq_(seq) {}

  ZEM_CONSTANT(U16, seq);
  ZEM_ATTRIBUTE(U16, genId);
  ZEM_ATTRIBUTE(PeerSnapshot, peerSnapshot);
};

// The history slots of one discriminator that still wait for the engine's counters.
class PendingSeqs : public Zem::Entity {
  ZEM_ENTITY(PendingSeqs, Entity);
  explicit PendingSeqs(BfdDiscriminator disc) : disc_(disc) {}

  ZEM_CONSTANT(BfdDiscriminator, disc);
  ZEM_COLLECTION(U16, bool, pendingSeq);
};

// The address of the local host route that each RFC 7130 LAG peer of a VRF holds.
class VrfLocalRoute : public Zem::Entity {
  ZEM_ENTITY(VrfLocalRoute, Entity);
  explicit VrfLocalRoute(L3::VrfName const& vrfName) : vrfName_(vrfName) {}

  ZEM_CONSTANT(L3::VrfName, vrfName);
  ZEM_COLLECTION(Peer, Pelix::IpGenAddr, route);
};

class StatusPeer : public Zem::Entity {
  ZEM_ENTITY(StatusPeer, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(Peer, PeerStatus, peerStatus); // peerStatusIs(peer, type)
  ZEM_CHILDREN(Pelix::IntfId, IntfToPeerMap, intfToPeerMap);
  ZEM_COLLECTION(L3::VrfName, Pelix::NamespaceName, vrfNsMap);
  ZEM_CHILDREN(U16, HistoryEntry, peerHistory);
  ZEM_ATTRIBUTE(U16, currentSeq); // the slot that the next history entry takes
  ZEM_CHILDREN(L3::VrfName, VrfLocalRoute, vrfLocalRoute);
};

// Times are UTC seconds; 0 means never.
struct OperInfo {
  Pelix::IpGenAddr peerAddr;
  BfdDiscriminator localDisc = 0;
  BfdDiscriminator remoteDisc = 0;
  Zem::Seconds lastUp = 0;
  Zem::Seconds lastDown = 0;
  BfdDiagnostics lastDiag = BfdDiagnostics::noDiagnostic;
  ZEM_FIELDS(OperInfo, peerAddr, localDisc, remoteDisc, lastUp, lastDown, lastDiag);
};

class PeerOperInfo : public Zem::Entity {
  ZEM_ENTITY(PeerOperInfo, Entity);
  explicit PeerOperInfo(Peer const& peer) : peer_(peer) {}

  ZEM_CONSTANT(Peer, peer);
  ZEM_ATTRIBUTE(OperInfo, info);
};

class OperInfoPeer : public Zem::Entity {
  ZEM_ENTITY(OperInfoPeer, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(Peer, PeerOperInfo, peerOperInfo);
};

class StatusIntf : public Zem::Entity {
  ZEM_ENTITY(StatusIntf, Entity);
  using Entity::Entity;

  // The mode granted. An interface without one has no entry.
  ZEM_COLLECTION(Pelix::IntfId, PerlinkMode, perLink);
};

// The agent mounts these two and publishes nothing in them.

class StatusGlobal : public Zem::Entity {
  ZEM_ENTITY(StatusGlobal, Entity);
  using Entity::Entity;
};

class PeerShadowUpdate : public Zem::Entity {
  ZEM_ENTITY(PeerShadowUpdate, Entity);
  using Entity::Entity;
};

} // namespace Bfd
