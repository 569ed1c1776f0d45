#include "demux/SessionDemuxSm.h"

#include "demux/KernelMirrorSm.h"
#include "demux/LocalRouteSm.h"
#include "session/EchoSessionSm.h"
#include "session/LagSessionSm.h"
#include "session/VxlanTunnelSessionSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

constexpr U32 wheelTickMsecs = 10;
constexpr U32 wheelTicks = 30000;

template <class T> Zem::Ptr<T> serviceOr(Orbis::EntityManager const& em, Zem::Ptr<T> (*system)()) {
  Zem::Ptr<T> const provided = em.service<T>();
  return provided ? provided : system();
}

} // namespace

SessionDemuxSm::SessionDemuxSm(Inputs const& inputs)
    : inputs_(inputs), engineAccess_(serviceOr(*inputs.em, systemEngineAccess)),
      kernelAccess_(serviceOr(*inputs.em, systemKernelAccess)),
      randomSource_(serviceOr(*inputs.em, systemRandomSource)),
      timerWheel_(Zem::make<Tumo::TimerWheel>(wheelTickMsecs, wheelTicks)),
      peerSlots_(PeerSlots::PeerSlotsIs(inputs.statusPeer)) {
  acceptLocal_.is(this, kernelAccess_, inputs_.configIntf, inputs_.l3Status);
  neighbors_.is(this, inputs_.arpShoal, inputs_.vrfIdMap, inputs_.configBfdLag);
  for (auto const& [vrf, status] : allVrfStatusLocal_->vrf()) {
    watchVrfStatusLocal(vrf);
  }
  for (auto const& [peer, status] : statusPeer_->peerStatus()) {
    watchPeerStatus(peer);
  }
  for (auto const& [lag, config] : configBfdLag_->bfdLagConfig()) {
    watchBfdLagConfig(lag);
  }
  handleInitialized();
}

void SessionDemuxSm::handleInitialized() {
  ZEM_TRACE_CALL(8, " : {:d}", initialized_);
  markEngineEntries();
  discAllocator_.initializeDiscriminators(active());
  if (active()) {
    startServiceAclFilter();
  }
  initialized_ = true;
  initializeVrfs();
  handleIntfEchoOn();
  handleIntfVrf();
  handleIfIndex();
  watchOwnMacs();
  handleKernelMirrorMsgTx();
  handleKernelMirrorMsgRx();
  ZEM_TRACE(9, " starting sync with tickd on all vrf");
  startVrfSyncs();
}

void SessionDemuxSm::handleIntfEchoOn() {
  ZEM_TRACE_CALL(8, " : {:d}", initialized_);
  if (initialized_) {
    acceptLocal_->handleIntfEchoOn();
  }
}

// The peers are filed by VRF first, because setting a VRF up makes the sessions of its peers.
void SessionDemuxSm::initializeVrfs() {
  intfStatusManagerRoot_.is(inputs_.allIntfStatusDir, inputs_.allIntfStatusLocalDir, true);
  neighbors_->initializeVrfIds();
  vrfPeerMap_->vrfPeerStatusIs(L3::VrfName::defaultVrf());
  handleVrfPeerMap();

  handleVrf(L3::VrfName::defaultVrf());
  ZEM_TRACE_CALL(9, " Walk VRFs allVrfStatusLocal");
  for (auto const& [vrf, status] : allVrfStatusLocal_->vrf()) {
    handleVrf(vrf);
  }
  for (auto const& [vrf, netNs] : statusPeer_->vrfNsMap()) {
    if (active() && !vrfRoot(vrf)) {
      statusPeer_->vrfNsMapDel(vrf);
    }
  }
}

// The roots go before the machines, so that nothing a machine does on its way out is sent.
SessionDemuxSm::~SessionDemuxSm() {
  // First, because the devices are found through the roots.
  acceptLocal_->echoOnL3IntfStatusDelAll();
  for (auto const& [vrf, root] : vrfRoot_) {
    handleVrfDel(vrf);
  }
  asyncSessionSm_.delAll();
  echoSessionSm_.delAll();
  lagSessionSm_.delAll();
  vxlanTunnelSessionSm_.delAll();
  kernelMirrorSm_.delAll();
  // While all that a dying machine may call on is still there.
  sessionSm_.clear();
}

SessionSm::Inputs SessionDemuxSm::sessionInputs(Disc disc, PeerStatusPtr const& peerStatus) {
  return {disc, peerStatus->peer(), this, peerStatus, syncing_};
}

void SessionDemuxSm::sessionSmIs(Zem::Ptr<SessionSm> const& session) {
  if (!session) {
    Zem::throwNullParameter(typeid(Self), "sessionSm");
  }
  sessionSm_.put(session->disc(), session);
}

Zem::Ptr<SessionSm> SessionDemuxSm::sessionSmDel(Disc disc) {
  Zem::Ptr<SessionSm> session = sessionSm_.take(disc).value_or(nullptr);
  if (session) {
    neighbors_->doRemoveFromNeighbors(session->peer(), disc);
  }
  return session;
}

Zem::Ptr<Bfd::StatusPeer> SessionDemuxSm::statusPeer() const {
  return inputs_.statusPeer;
}

Zem::Ptr<GlobalDiscriminatorStore> SessionDemuxSm::globalDiscriminatorStore() const {
  return inputs_.globalDiscriminatorStore;
}

Zem::Ptr<Bfd::ConfigGlobal const> SessionDemuxSm::configGlobal() const {
  return inputs_.configGlobal;
}

Zem::Ptr<Bfd::ConfigIntf const> SessionDemuxSm::configIntf() const {
  return inputs_.configIntf;
}

Zem::Ptr<Ip::Config const> SessionDemuxSm::ipConfig() const {
  return inputs_.ipConfig;
}

Zem::Ptr<Ip::Status const> SessionDemuxSm::ipStatus() const {
  return inputs_.ipStatus;
}

Zem::Ptr<Ip6::Config const> SessionDemuxSm::ip6Config() const {
  return inputs_.ip6Config;
}

Zem::Ptr<Ip6::Status const> SessionDemuxSm::ip6Status() const {
  return inputs_.ip6Status;
}

Zem::Ptr<Interface::AllIntfStatusDir const> SessionDemuxSm::allIntfStatusDir() const {
  return inputs_.allIntfStatusDir;
}

Zem::Ptr<Interface::EthIntfStatusDir const> SessionDemuxSm::ethIntfStatusDir() const {
  return inputs_.ethIntfStatusDir;
}

Zem::Ptr<SessionDemuxSm> sessionDemuxSmFactory(SessionDemuxSm::Inputs const& inputs) {
  return SessionDemuxSm::SessionDemuxSmIs(inputs);
}

} // namespace Vigil
