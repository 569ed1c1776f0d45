// Local discriminators. A freed one rests in quarantine before it can be drawn again, so that a
// packet still on its way to the old session cannot reach a new one.
#include "demux/DiscriminatorAllocator.h"

#include <cmath>
#include <unordered_set>

#include "zem/Activity.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

// Only a damaged store names one twice. The later claimant draws another, or it would be taken for
// the first one's session.
void forgetSharedDiscriminators(Bfd::StatusPeer const& statusPeer,
                                GlobalDiscriminatorStore& store) {
  // Seeding the set with the reserved value makes a peer that recorded it lose it as well.
  std::unordered_set<U32> claimed{store.reservedDiscriminator()};
  // Zero passes through, since it means that none is recorded. If two peers record 7, the first
  // one visited keeps 7 and the other gets zero. Within one peer, the local discriminator claims
  // before the echo one.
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
    peerStatus->localDiscIs(claim(peer, peerStatus->localDisc()));
    peerStatus->echoDiscIs(claim(peer, peerStatus->echoDisc()));
  }
}

} // namespace

DiscriminatorAllocator::DiscriminatorAllocator(Zem::Machine* owner,
                                               Zem::Ptr<GlobalDiscriminatorStore> store,
                                               Zem::Ptr<Bfd::StatusPeer> statusPeer,
                                               Zem::Ptr<RandomSource> randomSource)
    : store_(std::move(store)), statusPeer_(std::move(statusPeer)),
      randomSource_(std::move(randomSource)),
      discTimer_(owner, Zem::activityManager().clock(), [this] { handleDiscTimer(); }) {}

void DiscriminatorAllocator::initializeDiscriminators(bool active) {
  discTimer_.timeMinIs(Zem::now());
  store_->qSizeIs(0);
  // Zero stands for "none" in a peer status, so it must not be drawn. Marking it used makes the
  // search step over it.
  store_->usedDiscriminatorIs(0, true);
  store_->usedDiscriminatorIs(store_->reservedDiscriminator(), true);
  reserveUsedDiscriminators(active);
}

void DiscriminatorAllocator::reserveUsedDiscriminators(bool active) {
  ZEM_TRACE_CALL(8, " : {:d}", active);
  if (active) {
    // This has to precede the loop, because doAllocateDiscriminator keeps a recorded value without
    // checking whether another peer has it too.
    forgetSharedDiscriminators(*statusPeer_, *store_);
  }
  for (auto const& [peer, peerStatus] : statusPeer_->peerStatus()) {
    // Zeros are skipped here, as passing one on would draw a new discriminator instead of
    // reserving a recorded one.
    if (peerStatus->echoDisc() != 0) {
      doAllocateDiscriminator(peerStatus, true);
    }
    if (peerStatus->localDisc() != 0) {
      doAllocateDiscriminator(peerStatus, false);
    }
  }
}

void DiscriminatorAllocator::doAllocateDiscriminator(Zem::Ptr<Bfd::PeerStatus> const& peerStatus,
                                                     bool echo) {
  ZEM_TRACE_CALL(8, " for {}, echo: {:d}", peerStatus->peer(), echo);
  Disc disc = echo ? peerStatus->echoDisc() : peerStatus->localDisc();
  bool const preexist = disc != 0;
  if (preexist) {
    if (echo) {
      ZEM_TRACE(9, " set preexist, because echo discriminator is already set.");
    } else {
      ZEM_TRACE(9, " set preexist, because local discriminator is already set.");
    }
    // A recorded value may still be in quarantine. Left there, it would lose its used mark on
    // expiry while a session holds it, and could be drawn a second time.
    dequeue(disc);
  } else {
    disc = drawFreeDiscriminator();
    echo ? peerStatus->echoDiscIs(disc) : peerStatus->localDiscIs(disc);
  }
  store_->usedDiscriminatorIs(disc, true);
  store_->peerToDiscMapIs(peerStatus->peer())->discriminatorIs(disc, true);
  if (preexist) {
    ZEM_TRACE(9, " reallocated discriminator: {}", disc);
  } else {
    ZEM_TRACE(9, " allocated discriminator: {}", disc);
  }
}

// Probes upwards from a random start. If 4294967295 is drawn but taken, the candidate wraps to 0,
// which is marked used, and goes on to 1. Quarantined values still count as used. Coming back to
// the start means that no value is free, which the assertion catches.
DiscriminatorAllocator::Disc DiscriminatorAllocator::drawFreeDiscriminator() {
  Disc const start = randomSource_->randomU32();
  Disc candidate = start;
  while (store_->usedDiscriminator(candidate)) {
    ++candidate;
    ZEM_ASSERT(candidate != start);
  }
  return candidate;
}

void DiscriminatorAllocator::doFreePeerDiscriminator(Bfd::Peer const& peer, Disc disc) {
  // doFreeDiscriminator asserts that the value is in use, hence the test first.
  if (store_->usedDiscriminator(disc)) {
    doFreeDiscriminator(disc);
  }
  auto const held = store_->peerToDiscMap(peer);
  if (!held) {
    return;
  }
  held->discriminatorDel(disc);
  if (held->discriminator().empty()) {
    store_->peerToDiscMapDel(peer);
  }
}

// The used mark stays set while the value waits; only leaving the queue by age or overflow clears
// it.
void DiscriminatorAllocator::doFreeDiscriminator(Disc disc) {
  ZEM_TRACE_CALL(8, " for {}", disc);
  ZEM_ASSERT_TEXT(store_->usedDiscriminator(disc), "usedDiscriminator( disc )");
  enqueue(disc);
  // With 19,999 waiting, one more makes 20,000, and the oldest is released before its time is up.
  if (store_->qSize() >= discQueueThreshold) {
    ZEM_TRACE(9, " Error: discOutOfUseQ size has exceeded max queue depth. ");
    doRemoveOldestSingleDiscFromQueue();
  }
}

void DiscriminatorAllocator::doRemoveOldestSingleDiscFromQueue() {
  ZEM_TRACE_CALL(8);
  store_->usedDiscriminatorDel(dequeueOldest());
}

void DiscriminatorAllocator::doRemoveOldestDiscsFromQueue() {
  // Compares whole seconds: at 1000.9 the limit is 880, so an entry from 880.7 goes and one from
  // 881.0 stays until the next run, 120 seconds later. The queue is in order of time, so the first
  // younger entry ends the loop.
  Zem::Seconds const freedBy = std::trunc(Zem::now()) - discTimerPeriod;
  while (store_->qSize() != 0 && std::trunc(store_->discOutOfUseQHead().qTime) <= freedBy) {
    doRemoveOldestSingleDiscFromQueue();
  }
}

void DiscriminatorAllocator::handleDiscTimer() {
  doRemoveOldestDiscsFromQueue();
  // The timer fires once per setting, so each run arms the next.
  discTimer_.timeMinIs(Zem::now() + discTimerPeriod);
}

void DiscriminatorAllocator::enqueue(Disc disc) {
  store_->discOutOfUseQEnq({disc, Zem::now()});
  store_->qSizeIs(store_->qSize() + 1);
}

void DiscriminatorAllocator::dequeue(Disc disc) {
  if (store_->discOutOfUseQRemove(disc)) {
    store_->qSizeIs(store_->qSize() - 1);
  }
}

DiscriminatorAllocator::Disc DiscriminatorAllocator::dequeueOldest() {
  // The queue must not be empty: one caller has just added an entry, the other checks the length.
  Disc const disc = store_->discOutOfUseQDeq().disc;
  store_->qSizeIs(store_->qSize() - 1);
  return disc;
}

} // namespace Vigil
