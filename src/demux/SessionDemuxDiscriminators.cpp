// Local discriminators. A freed one rests in quarantine before it can be drawn again, so that a
// packet still on its way to the old session cannot reach a new one.
#include <cmath>
#include <unordered_set>

#include "demux/SessionDemuxSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

// Only a damaged store names one twice. The later claimant draws another, or it would be taken for
// the first one's session.
void forgetSharedDiscriminators(Bfd::StatusPeer const& statusPeer,
                                GlobalDiscriminatorStore& store) {
  // Starting with the reserved value means that a peer recorded with it loses it like any
  // duplicate.
  std::unordered_set<U32> claimed{store.reservedDiscriminator()};
  auto const claim = [&](Bfd::Peer const& peer, U32 disc) {
    if (disc == 0 || claimed.insert(disc).second) {
      return disc;
    }
    ZEM_TRACE(0, " discriminator {} of {} is not its own", disc, peer);
    if (auto const held = store.peerToDiscMap(peer)) {
      held->discriminatorDel(disc);
    }
    return U32{0};
  };
  for (auto const& [peer, peerStatus] : statusPeer.peerStatus()) {
    // The local discriminator claims first: if a peer has 9 for both, local keeps 9 and echo
    // becomes 0. The claim also took 9 off the peer's held set, but reserveUsedDiscriminators()
    // then enters it again for the local one.
    peerStatus->localDiscIs(claim(peer, peerStatus->localDisc()));
    peerStatus->echoDiscIs(claim(peer, peerStatus->echoDisc()));
  }
}

} // namespace

void SessionDemuxSm::initializeDiscriminators() {
  discTimer_.timeMinIs(Zem::now());
  discriminators().qSizeIs(0);
  // Zero stands for "none assigned" in a peer's status, so it is marked as used and can never be
  // drawn.
  discriminators().usedDiscriminatorIs(0, true);
  discriminators().usedDiscriminatorIs(discriminators().reservedDiscriminator(), true);
  reserveUsedDiscriminators();
}

void SessionDemuxSm::reserveUsedDiscriminators() {
  ZEM_TRACE_CALL(8, " : {:d}", initialized_);
  if (active()) {
    forgetSharedDiscriminators(*inputs_.statusPeer, discriminators());
  }
  // Only discriminators already recorded are entered here; nothing is drawn. A peer whose value
  // was just reset to 0 is passed over.
  for (auto const& [peer, peerStatus] : statusPeer_->peerStatus()) {
    if (peerStatus->echoDisc() != 0) {
      doAllocateDiscriminator(peerStatus, true);
    }
    if (peerStatus->localDisc() != 0) {
      doAllocateDiscriminator(peerStatus, false);
    }
  }
}

void SessionDemuxSm::doAllocateDiscriminator(PeerStatusPtr const& peerStatus, bool echo) {
  ZEM_TRACE_CALL(8, " for {}, echo: {:d}", peerStatus->peer(), echo);
  Disc disc = echo ? peerStatus->echoDisc() : peerStatus->localDisc();
  bool const preexist = disc != 0;
  if (preexist) {
    if (echo) {
      ZEM_TRACE(9, " set preexist, because echo discriminator is already set.");
    } else {
      ZEM_TRACE(9, " set preexist, because local discriminator is already set.");
    }
    // A recorded discriminator may still be in quarantine. Left in the queue, it would later be
    // marked free while its session uses it.
    if (discriminators().discOutOfUseQRemove(disc)) {
      discriminators().qSizeIs(discriminators().qSize() - 1);
    }
  } else {
    disc = drawFreeDiscriminator();
    echo ? peerStatus->echoDiscIs(disc) : peerStatus->localDiscIs(disc);
  }
  discriminators().usedDiscriminatorIs(disc, true);
  discriminators().peerToDiscMapIs(peerStatus->peer())->discriminatorIs(disc, true);
  if (preexist) {
    ZEM_TRACE(9, " reallocated discriminator: {}", disc);
  } else {
    ZEM_TRACE(9, " allocated discriminator: {}", disc);
  }
}

// Probes upwards from a random start: if 40 and 41 are used, a start at 40 gives 42. Coming back
// to the start means that none is free, and asserts. The result is not yet marked as used; the
// caller does that.
SessionDemuxSm::Disc SessionDemuxSm::drawFreeDiscriminator() {
  Disc const start = randomSource_->randomU32();
  Disc candidate = start;
  while (discriminators().usedDiscriminator(candidate)) {
    ++candidate;
    ZEM_ASSERT(candidate != start);
  }
  return candidate;
}

void SessionDemuxSm::doFreeDiscriminator(Disc disc) {
  ZEM_TRACE_CALL(8, " for {}", disc);
  GlobalDiscriminatorStore& store = discriminators();
  // The mark stays set throughout the quarantine, which is what keeps drawFreeDiscriminator() off
  // the value.
  ZEM_ASSERT_TEXT(store.usedDiscriminator(disc), "usedDiscriminator( disc )");
  store.discOutOfUseQEnq({disc, Zem::now()});
  store.qSizeIs(store.qSize() + 1);
  // At the threshold the oldest entry is released before its time, so the newly freed one still
  // gets its rest.
  if (store.qSize() >= discQueueThreshold) {
    ZEM_TRACE(9, " Error: discOutOfUseQ size has exceeded max queue depth. ");
    doRemoveOldestSingleDiscFromQueue();
  }
}

void SessionDemuxSm::doRemoveOldestSingleDiscFromQueue() {
  ZEM_TRACE_CALL(8);
  GlobalDiscriminatorStore& store = discriminators();
  store.usedDiscriminatorDel(store.discOutOfUseQDeq().disc);
  store.qSizeIs(store.qSize() - 1);
}

void SessionDemuxSm::doRemoveOldestDiscsFromQueue() {
  GlobalDiscriminatorStore const& store = discriminators();
  // Both times are cut to whole seconds, so an entry may leave slightly early: one freed at 100.9
  // goes in a sweep at 100.1 plus the period. Entries are queued in the order they were freed, so
  // the loop can stop at the first that is too young.
  Zem::Seconds const freedBy = std::trunc(Zem::now()) - discTimerPeriod;
  while (store.qSize() != 0 && std::trunc(store.discOutOfUseQHead().qTime) <= freedBy) {
    doRemoveOldestSingleDiscFromQueue();
  }
}

void SessionDemuxSm::handleDiscTimer() {
  doRemoveOldestDiscsFromQueue();
  // Sweeps are a period apart, so an entry that just misses one stays until the next.
  discTimer_.timeMinIs(Zem::now() + discTimerPeriod);
}

} // namespace Vigil
