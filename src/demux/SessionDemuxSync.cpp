// Adopting what the packet engine holds from before a restart or a take-over, by mark and sweep:
// everything is marked stale, each VRF replays its entries to the sessions, which confirm those
// that they want, and the sweep removes the rest. Until then new sessions keep silent.
#include "demux/NetlinkSm.h"
#include "demux/SessionDemuxSm.h"
#include "session/AsyncSessionSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

// Before any VRF has a root, and so on a channel of its own.
void SessionDemuxSm::markEngineEntries() {
  auto const channel = NetlinkSm::NetlinkSmIs(L3::VrfName::defaultVrf(), inputs_.allVrfStatusLocal,
                                              *engineAccess_, this);
  ZEM_TRACE_CALL(9, " Starting VRF mark and sweep");
  channel->sendSync(true, false);
  channel->handleDelete();
}

void SessionDemuxSm::startVrfSyncs() {
  numVrfsSyncing_ = static_cast<U32>(vrfRoot_.size());
  for (auto const& [vrf, root] : vrfRoot_) {
    root->syncingIs(true);
    ZEM_TRACE(9, " starting sync with tickd on vrf: {}", vrf);
    root->syncSeqIs(root->netlinkSm()->sendSync(false, false));
  }
}

void SessionDemuxSm::maybeFinalizeSync(L3::VrfName const& vrf, U32 answeredSeq) {
  Zem::Ptr<VrfRoot> const root = vrfRoot(vrf);
  ZEM_ASSERT(root);
  if (syncing_ && root->syncing() && answeredSeq == root->syncSeq()) {
    finalizeSync(*root);
  }
}

void SessionDemuxSm::finalizeSync(VrfRoot& root) {
  ZEM_TRACE_CALL(8, " (vrf={})", root.vrfName());
  for (auto const& [disc, session] : sessionSm_) {
    if (session->vrf() == root.vrfName()) {
      session->syncingIs(false);
    }
  }
  stopAwaitingSync(root);
}

void SessionDemuxSm::stopAwaitingSync(VrfRoot& root) {
  if (!root.syncing()) {
    return;
  }
  ZEM_ASSERT(syncing());
  root.syncingIs(false);
  // Being destroyed, we have not heard the VRFs out, and a sweep would remove live sessions.
  if (--numVrfsSyncing_ == 0 && !zemMarkedForDeletion()) {
    endSync();
  }
}

void SessionDemuxSm::endSync() {
  for (auto const& [vrf, root] : vrfRoot_) {
    ZEM_ASSERT(!root->syncing());
  }
  bool const reconciled = std::exchange(ssoReconcile_, false);
  syncing_ = false;
  // Those that were made meanwhile, in a VRF that had finished or had no sync of its own.
  for (auto const& [disc, session] : sessionSm_) {
    session->syncingIs(false);
    if (auto const async = Zem::dynamicCast<AsyncSessionSm>(session); async && reconciled) {
      async->handleReconciled();
    }
  }
  if (active()) {
    sweepKernelMirror();
  }
  handleVrfSweep();
}

// A session that goes while it is silent withdraws nothing, here as little as in the engine. One
// without frames, as a tunnel's that has resumed without its tunnel, has confirmed nothing either:
// the engine's sweep takes what the last process programmed for it, and the session could never
// withdraw that from here.
void SessionDemuxSm::sweepKernelMirror() {
  auto const confirmed = [this](Disc disc) {
    Zem::Ptr<AsyncSessionSm> const session = controlSessionSm(disc);
    return session && session->hasFrames();
  };
  for (auto const& [disc, entry] : kernelMirrorMsg_->tx()) {
    if (!confirmed(disc)) {
      kernelMirrorMsg_->txDel(disc);
    }
  }
  for (auto const& [disc, entry] : kernelMirrorMsg_->rx()) {
    if (!confirmed(disc)) {
      kernelMirrorMsg_->rxDel(disc);
    }
  }
}

void SessionDemuxSm::handleVrfSweep() {
  ZEM_TRACE_CALL(9, " Finishing VRF mark and sweep");
  if (auto const root = vrfRoot(L3::VrfName::defaultVrf())) {
    root->netlinkSm()->sendSync(false, true);
  }
  if (active()) {
    sendTxPathReady();
  }
}

void SessionDemuxSm::handleTxPathReady() {
  ZEM_TRACE_CALL(8, " mode: {} : {:d}", agentRunMode_->mode(), initialized_);
  sendTxPathReady();
}

} // namespace Vigil
