/*
 * Runs timers, descriptor watches and machines through the activity loop on a manual clock.
 * Handlers append to one list of events, and the order of that list is what the tests check.
 * Arming a timer or readying a descriptor runs no handler by itself; clock.settle(),
 * clock.advance() or runOnce() does.
 */
#include "zem/Activity.h"

#include <gmock/gmock.h>
#include <sys/eventfd.h>

#include <deque>

#include "support/ManualClock.h"
#include "tumo/TimerWheel.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

struct Loop : testing::Test {
  Zem::Timer& timer(
      std::string const& name, std::function<void()> const& then = [] {}) {
    return timers.emplace_back(nullptr, wheel, [this, name, then] {
      events.push_back(name);
      then();
    });
  }

  Testing::ManualClock clock;
  Zem::Ptr<Tumo::TimerWheel> wheel = Zem::make<Tumo::TimerWheel>(10U, 30000U);
  // A deque, because timer() hands out references that must stay valid while more timers are
  // added.
  std::deque<Zem::Timer> timers;
  std::vector<std::string> events;
};

TEST_F(Loop, TimersArmedForNowFireInArmingOrderWithoutWaitingForATick) {
  clock.advance(3ms);
  Zem::Timer& third = timer("third");
  Zem::Timer& second = timer("second");
  // third was created first but is armed last, from inside a handler, so it fires last: arming
  // order counts, not creation order.
  Zem::Timer& first = timer("first", [&] { third.timeMinIs(Zem::now()); });
  Zem::Timer& disarmed = timer("disarmed");
  // first is armed twice. It keeps its place ahead of second and fires once.
  for (Zem::Timer* const armed : {&first, &disarmed, &second, &first}) {
    armed->timeMinIs(Zem::now());
  }
  disarmed.timeMinIs(Zem::endOfTime);
  EXPECT_THAT(events, IsEmpty());
  clock.settle();
  EXPECT_THAT(events, ElementsAre("first", "second", "third"));
}

TEST_F(Loop, ATimerFiresOnceOnTheFirstTickAtOrAfterItsTime) {
  for (std::chrono::milliseconds const delay : {1ms, 10ms, 299'990ms, 300'000ms, 15'300'004ms}) {
    SCOPED_TRACE(delay.count());
    events.clear();
    timer("due").timeMinIs(Zem::now() + double(delay.count()) / 1000);
    // Stops one microsecond short of the due time, then allows 10 ms more. For a delay of 1 ms the
    // checks fall at 0.999 ms and 10.999 ms. With the hour added below, the next round starts at
    // another offset from the ticks.
    clock.advance(delay - 1us);
    EXPECT_THAT(events, IsEmpty());
    clock.advance(10ms);
    EXPECT_THAT(events, ElementsAre("due"));
    clock.advance(1h);
    EXPECT_THAT(events, ElementsAre("due"));
  }
}

TEST_F(Loop, ATimerArmedForNowFiresBeforeTheNextDescriptorIsRead) {
  Zem::Timer& update = timer("timer");
  auto const onReadable = [&] {
    events.emplace_back("read");
    update.timeMinIs(Zem::now());
  };
  // Both counters start at 1 and are not read, so both descriptors are ready in the same pass and
  // the timer has to run between their handlers.
  Zem::Descriptor const a(eventfd(1, EFD_CLOEXEC));
  Zem::Descriptor const b(eventfd(1, EFD_CLOEXEC));
  Zem::FileDescriptor const watchA(a.get(), onReadable);
  Zem::FileDescriptor const watchB(b.get(), onReadable);
  Zem::activityManager().runOnce(0);
  EXPECT_THAT(events, ElementsAre("read", "timer", "read", "timer"));
}

TEST_F(Loop, AHandlerMayDropWatchesThatAreReady) {
  Zem::Descriptor const a(eventfd(1, EFD_CLOEXEC));
  Zem::Descriptor const b(eventfd(1, EFD_CLOEXEC));
  std::deque<Zem::FileDescriptor> watches;
  for (int const descriptor : {a.get(), b.get()}) {
    watches.emplace_back(descriptor, [&] {
      // Destroys both watches, including the one whose handler is running. The handler still uses
      // its captures on the next line, so the loop must keep it alive until it returns, and must
      // not call the other.
      watches.clear();
      events.emplace_back("read");
    });
  }
  Zem::activityManager().runOnce(0);
  EXPECT_THAT(events, ElementsAre("read"));
}

// Lends out `this` while it is made and while it is destroyed, and is released by its first timer.
struct ShortLivedSm : Zem::Machine {
  ShortLivedSm(Loop& test, Zem::Ptr<ShortLivedSm>& owner)
      : events(test.events), first(this, test.wheel,
                                   [this, &owner] {
                                     // Gives up the last reference, yet the next line still uses a
                                     // member. Destruction therefore has to wait until the handler
                                     // returns, which is why "first" comes before "destroyed".
                                     owner = nullptr;
                                     events.emplace_back("first");
                                   }),
        second(this, test.wheel, [this] { events.emplace_back("second"); }) {
    // Takes the reference count up and down again before any owner exists; that must not destroy
    // the machine under construction.
    Zem::Ptr<ShortLivedSm> const lent(this);
    first.timeMinIs(Zem::now());
    second.timeMinIs(Zem::now());
  }
  // The same inside the destructor: dropping this last reference must not start a second
  // destruction.
  ~ShortLivedSm() override { Zem::Ptr<ShortLivedSm>(this)->events.emplace_back("destroyed"); }

  std::vector<std::string>& events;
  Zem::Timer first;
  Zem::Timer second;
};

TEST_F(Loop, AMachineMayBeReleasedInsideItsOwnTimer) {
  Zem::Ptr<ShortLivedSm> machine;
  // The machine keeps a reference to the very variable it is assigned to. Its timer runs only in
  // settle(), when the assignment is complete.
  machine = Zem::make<ShortLivedSm>(*this, machine);
  clock.settle();
  EXPECT_THAT(events, ElementsAre("first", "destroyed"));
}

TEST_F(Loop, ASilencedMachinesTimersDoNotFire) {
  Zem::Ptr<ShortLivedSm> machine;
  machine = Zem::make<ShortLivedSm>(*this, machine);
  machine->hasNotificationActiveIs(false);
  // first does not fire, so it does not release the machine; "destroyed" is added only after the
  // check, when the local pointer goes.
  clock.settle();
  EXPECT_THAT(events, IsEmpty());
}

} // namespace
