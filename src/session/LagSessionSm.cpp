// The life of a LAG session, and which members it asks for and follows.
#include "session/LagSessionSm.h"

#include "engine/BfdUtils.h"
#include "zem/Trace.h"

// Sets up and ends a LAG session, and keeps two sets of watches: on the slots of its listed
// members and on their peer statuses. A requested port becomes a listed member; once its slot has
// a status, handlePeer follows that status and gives it the LAG's intervals and echo setting. A
// member's changes then run folds that write the LAG's own peer status, whose changes in turn
// update the client status or go back down to the members. The member list lives in the LAG's peer
// status and must be filled before anything that walks it.
ZEM_TRACE_FACILITY("VigilLagSessionSm");

namespace Vigil {

using Bfd::PeerStatus;

// The set-up runs in the body because it uses the watchers and the timer, which exist only once
// all members are initialized.
LagSessionSm::LagSessionSm(Inputs const& inputs, Zem::Ptr<Tumo::TimerWheel const> const& timerWheel,
                           LagInputs const& lagInputs)
    : ProtocolSessionSm(inputs, timerWheel), ethPhyIntfStatusDir_(lagInputs.ethPhyIntfStatusDir),
      peerSlots_(lagInputs.peerSlots), ip6EnableOverride_(lagInputs.ip6EnableOverride),
      bfdLagConfig_(this, lagInputs.bfdLagConfig) {
  handleInitialized();
}

LagSessionSm::~LagSessionSm() {
  handleDeletion();
}

// The order matters. handleBfdReqChange fills the member list that the later steps walk, and
// handleEchoOn starts the convergence timer only if that list is not empty.
void LagSessionSm::handleInitialized() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  ZEM_ASSERT_TEXT(bfdLagConfig_, "bfdLagConfig()");
  watchAddressConfig();
  handleBfdReqChange();
  handleIntervalTimeChange();
  handleMicroBfdStatusChange();
  handleEchoOn();
  // RFC 7130 members run before the LAG is up, when the kernel does not yet know its address.
  if (isRfc7130()) {
    sessionDemuxSm()->handleRouteForAddr(peer(), true);
    handleIp6Enable(true);
  }
}

void LagSessionSm::handleDeletion() {
  ZEM_TRACE_CALL(8);
  if (!isRfc7130()) {
    return;
  }
  sessionDemuxSm()->handleRouteForAddr(peer(), false);
  // The override is cleared only if it is set and no other IPv6 peer on this interface still
  // relies on it.
  if (ip6EnableOverride_->enable(peer().intf) && !sharesIp6Enable()) {
    handleIp6Enable(false);
  }
}

// Once adminDown is written, handleMicroBfdStatusChange returns early, so a member that is still
// Up cannot raise the LAG again.
void LagSessionSm::prepareToDie() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  peerStatus()->statusIs(peerStatus()->adminDownSending() ? Bfd::OperState::adminDown
                                                          : Bfd::OperState::down);
}

void LagSessionSm::handleBfdMsg(std::span<U8 const>, BfdMsgType msgType) {
  ZEM_TRACE_CALL(8, " for peer {}", peer());
  ZEM_TRACE(0, "Received unexpected tickd message for LAG SSM {} message type {}", disc(), msgType);
}

void LagSessionSm::sendNetlinkMsg(BfdMsgType) {
  // A LAG session has no request of its own to send, so getting here is a programming error.
  ZEM_FATAL("0");
}

// The folds write this same status, so a fold that changes the LAG's state also leads to
// handleClientStatus.
void LagSessionSm::ZemAggrPeerStatus::react(Change const& change) {
  change.on(PeerStatus::statusAttr, &Self::handleClientStatus);
  change.on(PeerStatus::echoOnAttr, &Self::handleEchoOn);
  change.on(PeerStatus::echoActiveAttr, &Self::handleAggrEchoActive);
  change.on(PeerStatus::intervalConfigAttr, &Self::handleIntervalTimeChange);
}

// The requested ports decide which members are listed, the member ports which of them count in the
// folds. A change of the latter therefore folds again and restarts the source-port hunts, but
// leaves the list alone.
void LagSessionSm::ZemBfdLagConfig::react(Change const& change) {
  change.on(Bfd::BfdLagConfig::bfdReqPortAttr, &Self::handleBfdReqChange);
  change.on(Bfd::BfdLagConfig::memberPortAttr, &Self::handleMicroBfdStatusChange,
            &Self::rearmAllEchoSph);
}

// The slot tells us when a member's status appears, is replaced or goes away, which a watch on the
// status itself could not.
void LagSessionSm::ZemMemberSlot::react(Change const& change) {
  change.on(PeerSlots::Slot::peerStatusAttr, [this] { owner().handlePeer(get()->peer()); });
}

void LagSessionSm::ZemMicroBfdPeerStatus::react(Change const& change) {
  change.on(PeerStatus::statusAttr, [this] { handlePeerStatus(); });
  change.on(PeerStatus::clientStatusAttr, [this] { handleMemberClientStatus(); });
  change.on(PeerStatus::rxDstUdpMismatchAttr, [this] { handleModeMismatch(); });
  change.on(PeerStatus::echoActiveAttr, [this] { handleEchoActive(); });
}

void LagSessionSm::ZemMicroBfdPeerStatus::handlePeerStatus() {
  ZEM_TRACE_CALL(8, " for peer {}", get()->peer());
  owner().handleMicroBfdStatusChange();
}

void LagSessionSm::ZemMicroBfdPeerStatus::handleMemberClientStatus() {
  ZEM_TRACE_CALL(8, " for peer {}", get()->peer());
  owner().handleClientStatus();
}

void LagSessionSm::ZemMicroBfdPeerStatus::handleModeMismatch() {
  ZEM_TRACE_CALL(8, " for peer {}", get()->peer());
  owner().doHandleMicroBfdModeMismatch();
}

void LagSessionSm::ZemMicroBfdPeerStatus::handleEchoActive() {
  owner().handleEchoActive(get()->peer());
}

// The new configuration may differ in both port sets, so the list is brought into line first and
// the state is folded over it afterwards.
void LagSessionSm::bfdLagConfigIs(Zem::Ptr<Bfd::BfdLagConfig const> const& config) {
  if (bfdLagConfig_.notifierIs(config)) {
    handleBfdReqChange();
    handleMicroBfdStatusChange();
  }
}

// Compares the list with the requested ports in both directions. With members on ports 1 and 2 and
// requests for 2 and 3, the first loop drops 1 and the second visits 2 and 3; visiting 2 again
// keeps its entry but sends it through handlePeer once more.
void LagSessionSm::handleBfdReqChange() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  for (auto const& [member, requested] : peerStatus()->microBfdPeer()) {
    if (!isLagBfdReqPort(member.intf)) {
      ZEM_TRACE(9, " Remove member from lag: {}", member.intf);
      handleBfdReqChange(member.intf);
    }
  }
  ZEM_TRACE(9, " possibly adding new member that showed up ");
  for (auto const& [port, requested] : bfdLagConfig_->bfdReqPort()) {
    handleBfdReqChange(port);
  }
}

// Only lists the member peer: its session comes when a client asks for it like any other.
void LagSessionSm::handleBfdReqChange(Pelix::IntfId const& intf) {
  ZEM_TRACE_CALL(8, " for {} bfdReq {}", peer(), intf);
  if (!ethPhyIntfStatusDir_->intfStatus(intf)) {
    ZEM_TRACE(9, " Non-local interface, ignored");
    return;
  }
  // The member has the LAG's neighbour address and VRF but its own port and the micro form of the
  // session type. Adding and removing must build the same key.
  Bfd::Peer const member{peer().ip, vrf(), intf, operSessionTypeToMicro(peerStatus()->type())};
  if (isLagBfdReqPort(intf)) {
    ZEM_TRACE(9, " add microBfdPeer:{}", intf);
    // Listed first, because handlePeer drops any member that is not in the list. The direct call
    // picks up a status that was there before the slot was watched.
    peerStatus()->microBfdPeerIs(member, true);
    memberSlot_.is(member, this, peerSlots_->slot(member));
    handlePeer(member);
  } else {
    ZEM_TRACE(9, " remove from microBfdPeer{}", intf);
    // The watches stay for now; handlePeer ends them when it next runs for this member, for
    // example on a change of its slot.
    peerStatus()->microBfdPeerDel(member);
  }
}

// Brings the watches into line with what is true now: not listed ends both, listed with a status
// follows it, and listed without one ends only the status watch.
void LagSessionSm::handlePeer(Bfd::Peer const& member) {
  ZEM_TRACE_CALL(8, " for {} with {}", peer(), member);
  if (!peerStatus()->microBfdPeer(member)) {
    ZEM_TRACE(9, " peer isn't in microBfdPeer");
    microBfdPeerStatus_.del(member);
    memberSlot_.del(member);
  } else if (auto const status = sessionDemuxSm()->statusPeer()->peerStatus(member)) {
    ZEM_TRACE(9, " adding peerStatus {} echoOn {:d}", member, peerStatus()->echoOn());
    watchMember(status);
    // A status that has just appeared missed the LAG's earlier changes, so the settings are
    // written here. Echo is set before the hunt is rearmed.
    handleIntervalTimeChange(*status);
    status->echoOnIs(peerStatus()->echoOn());
    rearmEchoSph(*status);
  } else {
    ZEM_TRACE(9, " removing peerStatus for {}", member);
    // The slot watch is kept, so a status that comes back is followed again.
    microBfdPeerStatus_.del(member);
  }
}

// Runs each handler by hand for a newly followed status, because values that it already holds
// cause no change to react to.
void LagSessionSm::watchMember(Zem::Ptr<PeerStatus> const& member) {
  if (!microBfdPeerStatus_.is(member->peer(), this, member)) {
    return;
  }
  // Looked up again before each step: a fold may end the member's watch.
  for (auto const step :
       {&ZemMicroBfdPeerStatus::handlePeerStatus, &ZemMicroBfdPeerStatus::handleMemberClientStatus,
        &ZemMicroBfdPeerStatus::handleModeMismatch, &ZemMicroBfdPeerStatus::handleEchoActive}) {
    if (ZemMicroBfdPeerStatus* const watcher = microBfdPeerStatus_.find(member->peer())) {
      (watcher->*step)();
    }
  }
  // Its session may have chosen its source before we followed it: one that resumed before its
  // aggregate was made again found none, and the aggregate's address need not change again.
  if (microBfdPeerStatus_.find(member->peer()) != nullptr) {
    passAddressOn(*member);
  }
}

// Decides between the two kinds of LAG: which address the members send from, and whether this
// session asks for a route and the IPv6 override.
bool LagSessionSm::isRfc7130() const {
  return peerStatus()->type() == Bfd::OperSessionType::rfc7130Lag;
}

// Returns a copy, so callers that write to the members do not iterate over microBfdPeer itself.
// Members without a status are left out: four listed, of which three have one, give three.
LagSessionSm::Members LagSessionSm::requestedMembers() const {
  Members members;
  members.reserve(peerStatus()->microBfdPeer().size());
  for (auto const& [member, requested] : peerStatus()->microBfdPeer()) {
    if (auto const status = sessionDemuxSm()->statusPeer()->peerStatus(member)) {
      members.push_back(status);
    }
  }
  return members;
}

// The folds use this list, so a port outside the LAG can neither hold it Up nor pull it down. Of
// three members with a status, two on ports in the LAG give two.
LagSessionSm::Members LagSessionSm::activeMembers() const {
  Members members = requestedMembers();
  std::erase_if(members, [&](auto const& member) { return !isLagMemberPort(member->peer().intf); });
  return members;
}

Zem::Ptr<LagSessionSm> lagSessionSmFactory(SessionSm::Inputs const& inputs,
                                           Zem::Ptr<Tumo::TimerWheel const> const& timerWheel,
                                           LagSessionSm::LagInputs const& lagInputs) {
  return LagSessionSm::LagSessionSmIs(inputs, timerWheel, lagInputs);
}

} // namespace Vigil
