/*
 * Writes BFD session state to an SQLite file through a Store and reads it back into a second,
 * empty entity tree. The fixture's active tree feeds the store; a test builds another State to
 * play the next start or a standby. Changes reach the file when the clock advances or on flush(),
 * so a test does one of these before it reads or edits the file. The captured log tells a clean
 * load from a damaged or failed one.
 */
#include "vigild/Store.h"

#include <gmock/gmock.h>

#include <fstream>

#include "state/BfdMirror.h"
#include "state/BfdStatus.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TemporaryDirectory.h"
#include "zem/Watcher.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

// The quotes and the space in the VRF name make the tests also check that a peer survives being
// written as text and parsed again.
Bfd::Peer peerAt(char const* address) {
  return {*Pelix::IpGenAddr::parse(address), L3::VrfName("red \"1\""), Pelix::IntfId("eth1")};
}

struct State {
  Zem::Ptr<Orbis::EntityManager> em = Zem::make<Orbis::EntityManager>();
  Zem::Ptr<Bfd::StatusPeer> peers = em->entityIs<Bfd::StatusPeer>("bfd/status/peer");
  Zem::Ptr<Bfd::KernelMirrorMsg> mirror = em->entityIs<Bfd::KernelMirrorMsg>("bfd/mirror/kernel");
};

struct Storing : testing::Test {
  Zem::Ptr<Bfd::PeerStatus> addSession(Bfd::Peer const& peer, Bfd::BfdDiscriminator disc) {
    // The mirror entry goes in before the status has its discriminator. A follower has to apply
    // the two the other way round, so this order matters to the follower test.
    active.mirror->txIs({.localDisc = disc, .peer = peer, .period = 300'000});
    auto status = active.peers->peerStatusIs(peer, Bfd::OperSessionType::normal);
    status->localDiscIs(disc);
    return status;
  }

  void execute(char const* sql) const {
    Vigild::Sqlite::Database(file, Vigild::Sqlite::Database::Access::write).execute(sql);
  }

  Testing::ManualClock clock;
  Testing::LogCapture log;
  Testing::TemporaryDirectory directory;
  std::filesystem::path file = directory.path() / "state.db";
  State active;
  // Optional, so that a test can close the store and open it again on the same directory. It is
  // built on active.em and has to be reset before active is replaced.
  std::optional<Vigild::Store> store{std::in_place, directory.path(), *active.em};
  Bfd::Peer first = peerAt("10.0.0.2");
  Bfd::Peer second = peerAt("fe80::2");
};

TEST_F(Storing, TheNextStartFindsChangesMadeDeepInsideEntries) {
  auto const status = addSession(first, 7);
  addSession(second, 8);
  // Lets both sessions reach the file first. What follows must then be stored as changes to
  // existing rows, and the removal of second must delete what was already written.
  clock.advance(20ms);
  status->statusIs(Bfd::OperState::up);
  status->registeredAppIs("bgp", 3U, 99U);
  active.peers->peerStatusDel(second);
  active.peers->currentSeqIs(5);
  clock.advance(20ms);

  State next;
  Vigild::Store const restored(directory.path(), *next.em);
  ASSERT_EQ(next.peers->peerStatus().size(), 1U);
  EXPECT_EQ(next.peers->peerStatus(first)->status(), Bfd::OperState::up);
  EXPECT_EQ(next.peers->peerStatus(first)->localDisc(), 7U);
  EXPECT_EQ(next.peers->peerStatus(first)->registeredApp("bgp"), (Bfd::AppPeerVersion{3, 99}));
  EXPECT_EQ(next.peers->currentSeq(), 5);
  EXPECT_EQ(next.mirror->tx(7), active.mirror->tx(7));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(Storing, ADamagedStoreIsSetAsideAndTheStartIsCold) {
  // The first three cases spoil the file itself: emptied, resized, overwritten with text. The
  // others leave a readable database with wrong content: broken JSON, a status changed from 1 to
  // 9, keys naming another interface, no table.
  std::function<void()> const damages[] = {
      [&] { std::filesystem::resize_file(file, 0); },
      [&] { std::filesystem::resize_file(file, 5000); },
      [&] { std::ofstream(file) << std::string(8192, 'x'); },
      [&] { execute("UPDATE state SET value = '{' WHERE name LIKE '%.tx'"); },
      [&] { execute(R"(UPDATE state SET value = replace(value, '"status":1', '"status":9'))"); },
      [&] { execute("UPDATE state SET key = replace(key, 'eth1', 'eth2')"); },
      [&] { execute("DROP TABLE state"); },
  };
  for (auto const& damage : damages) {
    // The loop variable is a reference into the array, so the pointer difference is the index of
    // the case, 0 to 6.
    SCOPED_TRACE(&damage - damages);
    addSession(first, 7);
    store->flush();
    // Closed before the damage, so that the store can't write over it afterwards.
    store.reset();
    damage();
    log.clear();
    // A fresh tree, so that a peer found after the reopening could only have come from the damaged
    // file.
    active = {};
    store.emplace(directory.path(), *active.em);
    EXPECT_THAT(log.lines(), ElementsAre(testing::HasSubstr("VIGILD_STORE_DAMAGED")));
    EXPECT_TRUE(active.peers->peerStatus().empty());
  }
}

// A version before this one stored no held receive interval. What it stored is still read, and the
// interval is not known.
TEST_F(Storing, WhatAnOlderVersionStoredIsReadWithoutTheAttributesAddedSince) {
  auto const status = addSession(first, 7);
  status->statusIs(Bfd::OperState::up);
  // Stored as something other than 0, so that the 0 read back shows the attribute was absent and
  // took its default.
  status->heldRxIntervalIs(300);
  store->flush();
  store.reset();
  execute("UPDATE state SET value = json_remove(value, '$.heldRxInterval') "
          "WHERE value LIKE '%heldRxInterval%'");

  State next;
  Vigild::Store const restored(directory.path(), *next.em);
  ASSERT_TRUE(next.peers->peerStatus(first));
  EXPECT_EQ(next.peers->peerStatus(first)->status(), Bfd::OperState::up);
  EXPECT_EQ(next.peers->peerStatus(first)->heldRxInterval(), 0);
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(Storing, AFailedWriteIsLoggedOnceAndRetried) {
  State state;
  // The directory does not exist yet, so writes fail until the test creates it.
  Vigild::Store const blocked(directory.path() / "later", *state.em);
  state.peers->peerStatusIs(first, Bfd::OperSessionType::normal);
  clock.advance(5s);
  EXPECT_THAT(log.lines("VIGILD_STORE_FAILED"), SizeIs(1));

  std::filesystem::create_directory(directory.path() / "later");
  // No entity has changed since the failure, so the peer can reach the file only by a retry.
  clock.advance(2s);
  State read;
  Vigild::readStore(directory.path() / "later", *read.em);
  EXPECT_TRUE(read.peers->peerStatus(first));
}

TEST_F(Storing, AFileRemovedAfterAFailedWriteIsWrittenAgainWhole) {
  addSession(first, 7);
  store->flush();
  // The trigger aborts each insert: first is already in the file, second can't follow it.
  execute("CREATE TRIGGER full BEFORE INSERT ON state BEGIN SELECT RAISE(ABORT, 'full'); END");
  addSession(second, 8);
  store->flush();
  ASSERT_THAT(log.lines("VIGILD_STORE_FAILED"), SizeIs(1));

  // The trigger and the row of first go with the file. Writing just the change that failed would
  // give one peer; finding two shows that the whole state was written.
  std::filesystem::remove(file);
  clock.advance(2s);
  State read;
  Vigild::readStore(directory.path(), *read.em);
  EXPECT_EQ(read.peers->peerStatus().size(), 2U);
}

TEST_F(Storing, AFollowerSeesTheDiscriminatorBeforeTheMirrorEntryAndUpdatesInPlace) {
  State standby;
  // The file has no such session, so the follower has to remove it as soon as it is constructed.
  standby.peers->peerStatusIs(second, Bfd::OperSessionType::normal);
  Vigild::StoreFollower const follower(directory.path(), *standby.em);
  EXPECT_FALSE(standby.peers->peerStatus(second));

  std::vector<Bfd::BfdDiscriminator> seen;
  Zem::Listener const listener(standby.mirror, Bfd::KernelMirrorMsg::txAttr, [&] {
    // Dereferences the status, so the follower must have created it, discriminator included,
    // before it touches the mirror.
    seen.push_back(standby.peers->peerStatus(first)->localDisc());
  });
  auto const status = addSession(first, 7);
  clock.advance(30ms);
  // Taken before the next update: if the follower replaced the entry instead of changing it, this
  // handle would keep the old status.
  auto const followed = standby.peers->peerStatus(first);
  status->statusIs(Bfd::OperState::up);
  clock.advance(30ms);
  EXPECT_EQ(followed->status(), Bfd::OperState::up);

  // As many rows come as go.
  active.peers->peerStatusDel(first);
  active.mirror->txDel(7);
  // Two history entries make up for the status and the mirror entry removed above, so a comparison
  // of row counts would miss the removals.
  active.peers->peerHistoryIs(1);
  active.peers->peerHistoryIs(2);
  clock.advance(30ms);
  // The second 7 comes from the removal. Though the active side deleted the status first, the
  // follower drops the mirror entry while the status can still be read.
  EXPECT_THAT(seen, ElementsAre(7, 7));
  EXPECT_TRUE(standby.peers->peerStatus().empty());
}

} // namespace
