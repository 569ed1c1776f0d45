// Adopting what the packet engine holds from before a restart or a take-over, by mark and sweep:
// everything is marked stale, each VRF replays its entries to the sessions, which confirm those
// that they want, and the sweep removes the rest. Until then new sessions keep silent.
#include "demux/NetlinkSm.h"
#include "demux/SessionDemuxSm.h"
#include "session/AsyncSessionSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

namespace {

// Rewrites the first word of the control packet at `offset`, and mends the checksum of the UDP
// header just before it by the difference (RFC 1624), so that it covers the new word. A tunnel's
// outer checksum then holds too, since the inner datagram sums as before. "None" stays none.
void rewriteHeader(std::span<U8> frame, size_t offset, Bfd::BfdHeader const& header) {
  auto const word = [&](size_t at) { return static_cast<U32>(frame[at] << 8 | frame[at + 1]); };
  std::array<U32, 2> const before{word(offset), word(offset + 2)};
  std::memcpy(frame.data() + offset, &header, sizeof header);
  size_t const checksum = offset - 2;
  if (word(checksum) == 0) {
    return;
  }
  U32 sum = ~word(checksum) & 0xFFFF;
  for (size_t i = 0; i < before.size(); ++i) {
    sum += (~before[i] & 0xFFFF) + word(offset + 2 * i);
  }
  while (sum > 0xFFFF) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  U16 const mended = static_cast<U16>(~sum) == 0 ? 0xFFFF : static_cast<U16>(~sum);
  frame[checksum] = static_cast<U8>(mended >> 8);
  frame[checksum + 1] = static_cast<U8>(mended);
}

} // namespace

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
  if (reconciled) {
    passUnreadPacketsOn();
  }
  if (active()) {
    sweepKernelMirror();
  }
  handleVrfSweep();
}

// A session that goes while it is silent withdraws nothing, here as little as in the engine. One
// without frames, as a tunnel's that has resumed without its tunnel, has confirmed nothing either:
// the engine's sweep takes what the last process programmed for it, and the session could never
// withdraw that from here. The packet of an AdminDown hold stays until the hold ends, so that a
// standby goes on sending it should it take over before then.
void SessionDemuxSm::sweepKernelMirror() {
  auto const confirmed = [this](Disc disc) {
    Zem::Ptr<AsyncSessionSm> const session = controlSessionSm(disc);
    return session && session->hasFrames();
  };
  for (auto const& [disc, entry] : kernelMirrorMsg_->tx()) {
    if (!confirmed(disc) && !orphanedAdminDowns_.contains(disc)) {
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

// An echo names us on both sides, and only we read it.
bool SessionDemuxSm::saysMoreThanDown(BfdMsgTxSetPacket const& body) {
  if (body.latchOffset() > body.packetLength()) {
    return false;
  }
  auto const* sent = Pelix::overlay<BfdPkt>(trailerOf(body).subspan(body.latchOffset()));
  return sent && sent->stateEnum() != Bfd::OperState::down &&
         sent->myDiscU32() != sent->yourDiscU32();
}

// The last process may have died during the AdminDown hold of a request that it withdrew. That
// session is gone from the store, but the neighbour must still hear AdminDown, or it would take the
// silence for a failure of the path (RFC 5880 6.8.16). So the packet is confirmed as it stands and
// sent for a detection time more, at the pace that the engine had for it. A packet that still
// says anything else is turned to AdminDown first: no session is left to say it.
void SessionDemuxSm::holdOrphanedAdminDown(L3::VrfName const& vrf, BfdMsgTxSetPacket const& body) {
  ZEM_TRACE_CALL(8, " (vrf={}) for disc {}", vrf, body.discriminator());
  auto const* sent = Pelix::overlay<BfdPkt>(trailerOf(body), body.latchOffset());
  if (body.latchOffset() < sizeof(Pelix::UdpHdr) || body.latchOffset() > body.packetLength() ||
      !sent) {
    deleteTickdTxPacket(vrf, body.discriminator());
    return;
  }
  Pelix::Bytes const bytes = bodyBytes(body);
  std::vector<U8> message(sizeof(nlmsghdr) + bytes.size());
  nlmsghdr const header{static_cast<U32>(message.size()), BfdMsgTxSetPacket::nlType, NLM_F_REQUEST,
                        0, 0};
  std::memcpy(message.data(), &header, sizeof header);
  std::memcpy(message.data() + sizeof header, bytes.data(), bytes.size());
  Bfd::BfdHeader said = sent->header();
  if (said.state() != Bfd::OperState::adminDown) {
    said.stateIs(Bfd::OperState::adminDown);
    said.diagIs(Bfd::BfdDiagnostics::administrativelyDown);
    said.pollIs(false);
    said.finalIs(false);
    rewriteHeader(std::span(message).subspan(sizeof header + sizeof body), body.latchOffset(),
                  said);
  }
  // A standby that takes over during the hold mirrors it as any withdrawn session's. The store may
  // still hold the Up even where the engine says AdminDown already: a kill can take the hold that
  // the last process began before it was stored.
  Bfd::TxSetPacketEntry mirrored = kernelMirrorMsg_->tx(body.discriminator());
  if (mirrored.localDisc == body.discriminator() && mirrored.bfdHeader != said.value()) {
    mirrored.bfdHeader = said.value();
    kernelMirrorMsg_->txIs(mirrored);
  }
  sendBfdNetlinkMessage(vrf, reinterpret_cast<nlmsghdr*>(message.data()));
  Zem::Seconds const end = Zem::now() + std::max(1.0, sent->detectMult() * (body.period() / 1e6));
  Bfd::TxSetPacketEntry const entry = kernelMirrorMsg_->tx(body.discriminator());
  orphanedAdminDowns_[body.discriminator()] = {
      vrf, end, entry.localDisc == body.discriminator() ? std::optional(entry.peer) : std::nullopt};
  orphanedAdminDownTimer_.timeMinIs(std::min(orphanedAdminDownTimer_.timeMin(), end));
}

void SessionDemuxSm::handleOrphanedAdminDownHolds() {
  Zem::Seconds next = Zem::endOfTime;
  for (auto it = orphanedAdminDowns_.begin(); it != orphanedAdminDowns_.end();) {
    OrphanedAdminDown const& hold = it->second;
    if (hold.end > Zem::now()) {
      next = std::min(next, hold.end);
      ++it;
      continue;
    }
    // A session of its discriminator owns the entry now.
    if (!sessionSm(it->first)) {
      deleteTickdTxPacket(hold.vrf, it->first);
      kernelMirrorMsg_->txDel(it->first);
    }
    it = orphanedAdminDowns_.erase(it);
  }
  orphanedAdminDownTimer_.timeMinIs(next);
}

bool SessionDemuxSm::requestedAgain(Disc orphan) const {
  Bfd::TxSetPacketEntry const entry = kernelMirrorMsg_->tx(orphan);
  if (entry.localDisc != orphan) {
    return false;
  }
  auto const peerStatus = statusPeer_->peerStatus(entry.peer);
  return peerStatus && peerStatus->localDisc() != orphan;
}

// As when a withdrawn session is requested again: its AdminDown, beside the new session's packets,
// would take the neighbour Down each time that it heard it.
void SessionDemuxSm::endOrphanedAdminDowns(Bfd::Peer const& peer) {
  for (auto it = orphanedAdminDowns_.begin(); it != orphanedAdminDowns_.end();) {
    if (it->second.peer == peer && !sessionSm(it->first)) {
      deleteTickdTxPacket(it->second.vrf, it->first);
      kernelMirrorMsg_->txDel(it->first);
      it = orphanedAdminDowns_.erase(it);
    } else {
      ++it;
    }
  }
}

void SessionDemuxSm::handleTxPathReady() {
  ZEM_TRACE_CALL(8, " mode: {} : {:d}", agentRunMode_->mode(), initialized_);
  if (agentRunMode_->txPathReady()) {
    txPathOpenedAt_ = Zem::now();
  }
  sendTxPathReady();
}

} // namespace Vigil
