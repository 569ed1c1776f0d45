// The local discriminators of the sessions: drawn at random, taken back from a peer status that
// records one, and held in quarantine once freed. The store holds the data; this class holds the
// rules, the quarantine's clock and its bound. The demultiplexer owns the only one.
#pragma once

#include "engine/RandomSource.h"
#include "engine/VigilTypes.h"
#include "zem/Clock.h"

namespace Vigil {

class DiscriminatorAllocator {
public:
  using Disc = Bfd::BfdDiscriminator;

  // The clock stays silent while `owner` does.
  DiscriminatorAllocator(Zem::Machine* owner, Zem::Ptr<GlobalDiscriminatorStore> store,
                         Zem::Ptr<Bfd::StatusPeer> statusPeer, Zem::Ptr<RandomSource> randomSource);

  // Starts the quarantine's clock, and reserves what the peer statuses record.
  void initializeDiscriminators(bool active);
  // Only the active side judges the statuses: a standby's are the active side's.
  void reserveUsedDiscriminators(bool active);
  // Keeps the discriminator that the status records, if it records one.
  void doAllocateDiscriminator(Zem::Ptr<Bfd::PeerStatus> const& peerStatus, bool echo);
  // For a machine that has gone: quarantines its discriminator and takes it from its peer.
  void doFreePeerDiscriminator(Bfd::Peer const& peer, Disc disc);

private:
  static constexpr U32 discQueueThreshold = 20000;
  static constexpr Zem::Seconds discTimerPeriod = 120;

  Disc drawFreeDiscriminator();
  void doFreeDiscriminator(Disc disc);
  void doRemoveOldestSingleDiscFromQueue();
  void doRemoveOldestDiscsFromQueue();
  void handleDiscTimer();
  // The store keeps the quarantine's length beside the queue, and only these move it.
  void enqueue(Disc disc);
  // Out of the middle, if it is there.
  void dequeue(Disc disc);
  Disc dequeueOldest();

  Zem::Ptr<GlobalDiscriminatorStore> const store_;
  Zem::Ptr<Bfd::StatusPeer> const statusPeer_;
  Zem::Ptr<RandomSource> const randomSource_;
  Zem::Timer discTimer_;
};

} // namespace Vigil
