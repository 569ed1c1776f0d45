/*
 * Checks how changes to entities reach the machines and listeners that watch them. A setter on
 * Port starts a pass over its watchers; each PortSm decides in react() which handlers run, and
 * these append to a shared list whose order the tests compare. RackSm nests such machines to test
 * how switching notification off spreads. The Chassis tests cover child collections, and the last
 * one the generic list of attributes.
 */
#include "zem/Watcher.h"

#include <gmock/gmock.h>

#include "support/LogCapture.h"
#include "zem/Dir.h"
#include "zem/Enum.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

ZEM_ENUM(Duplex, U8, half, full = 7);

struct Rate {
  U32 in = 0;
  U32 out = 0;
  ZEM_FIELDS(Rate, in, out);
};

class Port : public Zem::Entity {
  ZEM_ENTITY(Port, Entity);
  explicit Port(U32 number) : number_(number) {}

  ZEM_CONSTANT(U32, number);
  ZEM_ATTRIBUTE(U32, mtu, 1500);
  ZEM_ATTRIBUTE(Duplex, duplex);
  ZEM_COLLECTION(U16, Rate, rate);
};

class Chassis : public Zem::Entity {
  ZEM_ENTITY(Chassis, Entity);
  ZEM_CHILDREN(U32, Port, port);
  ZEM_REFERENCES(U32, Port const, uplink, number);
};

using Events = std::vector<std::string>;

class PortSm : public Zem::Machine {
  ZEM_MACHINE(PortSm);
  PortSm(std::string name, Zem::Ptr<Port const> const& port, Events& events)
      : name_(std::move(name)), events_(events), port_(this, port) {}

  std::function<void()> onMtu = [] {};

private:
  ZEM_WATCHER(ZemPort, Port const);

  void handleMtu() {
    // Recorded before the hook runs, because the hook may release this machine.
    events_.push_back(name_);
    onMtu();
  }
  void handleRate() { events_.push_back(name_ + " rates"); }
  // Reads the port when notified, so it shows the value after the change; for a removed key that
  // is a default Rate.
  void handleRate(U16 const& vlan) { events_.push_back(fmt::format("{}", port_->rate(vlan))); }
  void handleAfterMtu() { events_.push_back(name_ + " again"); }

  std::string name_;
  Events& events_;
  ZemPort port_;
};

void PortSm::ZemPort::react(Change const& change) {
  // Both handlers run for one machine before the next machine gets its turn.
  change.on(Port::mtuAttr, &Self::handleMtu, &Self::handleAfterMtu);
  change.on(Port::rateAttr, &Self::handleRate);
  change.on(Port::duplexAttr, [this] { owner().events_.push_back(stringValue(get()->duplex())); });
}

struct Watching : testing::Test {
  Zem::Ptr<Port> port = Zem::make<Port>(1U);
  Events events;
  Zem::Ptr<PortSm> a = PortSm::PortSmIs("a", port, events);
  Zem::Ptr<PortSm> b = PortSm::PortSmIs("b", port, events);
};

TEST_F(Watching, OnlyAChangeNotifiesAndInRegistrationOrder) {
  // 1500 is the default, so this sets what is already there.
  port->mtuIs(1500);
  EXPECT_THAT(events, IsEmpty());
  port->mtuIs(9000);
  EXPECT_THAT(events, ElementsAre("a", "a again", "b", "b again"));
}

TEST_F(Watching, NotificationIsReentrant) {
  // The inner change runs its whole pass, to a and to b, before the outer one goes on: hence
  // "full" twice, ahead of "a again".
  a->onMtu = [&] { port->duplexIs(Duplex::full); };
  port->mtuIs(9000);
  EXPECT_THAT(events, ElementsAre("a", "full", "full", "a again", "b", "b again"));
}

TEST_F(Watching, APassSkipsTheReleasedAndTheNew) {
  // The old b is released before its turn, and its successor registers after the pass has begun,
  // so neither is called.
  a->onMtu = [&] { b = PortSm::PortSmIs("new", port, events); };
  port->mtuIs(9000);
  EXPECT_THAT(events, ElementsAre("a", "a again"));
}

TEST_F(Watching, AHandlerMayReleaseItsMachineAndTheEntity) {
  a->onMtu = [&] {
    // Ends the rest of a's turn: "a again" must not follow. The port handle dropped next is the
    // one mtuIs() was called through, and the pass must still reach b.
    a = nullptr;
    port = nullptr;
  };
  b->onMtu = [&] { b = nullptr; };
  port->mtuIs(9000);
  EXPECT_THAT(events, ElementsAre("a", "b"));
}

TEST_F(Watching, AThrowingWatcherIsLoggedAndThePassGoesOn) {
  Testing::LogCapture const log;
  // The exception costs a its second handler, but not b its turn.
  a->onMtu = [] { Zem::throwRangeError("too big"); };
  port->mtuIs(9000);
  EXPECT_THAT(events, ElementsAre("a", "b", "b again"));
  EXPECT_THAT(log.lines("too big"), SizeIs(1));
}

TEST_F(Watching, ACollectionNotifiesPerKeyAfterTheChange) {
  // Leaves a as the only reporter, so each event stands for one notification.
  b->hasNotificationActiveIs(false);
  port->rateIs(10, 1U, 2U);
  // Equal to the stored rate, so silent, like the removal of the absent key 11 below. Five calls
  // give three events.
  port->rateIs(10, {1, 2});
  port->rateIs(10, {3, 4});
  port->rateDel(11);
  EXPECT_EQ(port->rateDel(10), (Rate{3, 4}));
  EXPECT_THAT(events, ElementsAre("(in:1, out:2)", "(in:3, out:4)", "(in:0, out:0)"));
}

// Its children follow its switch, and so do theirs; those of ownPortSm_ keep their own.
class RackSm : public Zem::Machine {
  ZEM_MACHINE(RackSm);
  RackSm(Zem::Ptr<Port const> port, Events& events) : port_(std::move(port)), events_(events) {}

  void portSmIs(std::string const& name) { portSm_.is(name, name, port_, events_); }
  void ownPortSmIs(std::string const& name) { ownPortSm_.is(name, name, port_, events_); }
  // The key is fixed at 0, so a second call returns the shelf that is already there.
  Zem::Ptr<RackSm> shelfIs() { return shelf_.is(0, port_, events_); }
  void shelfDel() { shelf_.del(0); }

private:
  Zem::Ptr<Port const> port_;
  Events& events_;
  Zem::Machines<std::string, PortSm> portSm_{this};
  Zem::Machines<int, RackSm> shelf_{this};
  Zem::Machines<std::string, PortSm> ownPortSm_{Zem::ownSwitch};
};

struct Silencing : testing::Test {
  Zem::Ptr<Port> port = Zem::make<Port>(1U);
  Events events;
  Zem::Ptr<RackSm> rack = RackSm::RackSmIs(port, events);

  Events mtuHandlers() {
    events.clear();
    // Adding one makes each call a real change: 1500 to 1501, then 1502.
    port->mtuIs(port->mtu() + 1);
    // Leaves one event for each machine that was reached.
    std::erase_if(events, [](std::string const& event) { return event.ends_with(" again"); });
    return events;
  }
};

TEST_F(Silencing, ReachesGrandchildrenAndChildrenAddedLater) {
  rack->portSmIs("before");
  rack->shelfIs()->portSmIs("below");
  rack->ownPortSmIs("own");
  rack->hasNotificationActiveIs(false);
  rack->portSmIs("after");
  rack->shelfIs()->portSmIs("below, after");
  EXPECT_THAT(mtuHandlers(), ElementsAre("own"));
  // Switching back on keeps the places in the pass: the five names come in the order of creation,
  // including those added while silent.
  rack->hasNotificationActiveIs(true);
  EXPECT_THAT(mtuHandlers(), ElementsAre("before", "below", "own", "after", "below, after"));
}

TEST_F(Silencing, AChildThatLeavesIsSilencedWhoeverStillHoldsIt) {
  // This handle keeps the shelf and its child alive after shelfDel(), so the silence can't come
  // from their destruction.
  Zem::Ptr<RackSm> const shelf = rack->shelfIs();
  shelf->portSmIs("below");
  rack->shelfDel();
  EXPECT_THAT(mtuHandlers(), IsEmpty());
}

TEST(Children, AChangeInsideAnEntryDoesNotReachTheCollection) {
  auto const chassis = Zem::make<Chassis>();
  std::vector<U32> keys;
  Zem::Listener const listener(chassis, Chassis::portAttr, [&](U32 key) { keys.push_back(key); });
  auto const port = chassis->portIs(3);
  EXPECT_EQ(chassis->portIs(3), port);
  port->mtuIs(9000);
  chassis->portDelAll();
  // One 3 for the creation and one for the removal. Asking for port 3 again returns the same port
  // without notice, and the new mtu concerns only those who watch the port.
  EXPECT_THAT(keys, ElementsAre(3, 3));
  EXPECT_EQ(port->number(), 3U);
  // The key of an uplink is the port's own number, which a null can't supply.
  EXPECT_THROW(chassis->uplinkIs(nullptr), Zem::RangeError);
}

TEST(Children, AWalkSurvivesRemovalsAndTheLossOfItsEntity) {
  auto chassis = Zem::make<Chassis>();
  for (U32 number = 1; number <= 5; ++number) {
    chassis->portIs(number);
  }
  std::vector<U32> seen;
  // At 1 the loop removes 1 and 2, so 2 is skipped. At 3 it removes 3 and 4 and drops the chassis,
  // which ends the walk before 5. The current entry must outlive its removal, since its port is
  // read afterwards.
  for (auto const& [number, port] : chassis->port()) {
    chassis->portDel(number);
    chassis->portDel(number + 1);
    if (number == 3) {
      chassis = nullptr;
    }
    seen.push_back(port->number());
  }
  EXPECT_THAT(seen, ElementsAre(1, 3));
}

TEST(Attributes, TheListCanBeWalkedGenerically) {
  Events names;
  Zem::forEachAttribute<Port>([&](auto const& info) { names.emplace_back(info.name); });
  // Declaration order, with the constant and the collection listed beside the plain attributes.
  EXPECT_THAT(names, ElementsAre("number", "mtu", "duplex", "rate"));
}

} // namespace
