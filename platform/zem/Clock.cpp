/*
 * Files each timer in a slot by its deadline tick modulo the wheel size, and marks used slots in a
 * bitmap so that the next wake-up is found without visiting timers. A timer whose time has come
 * goes straight to the manager's due list; collectExpired advances lastTick_ and moves expired
 * ones there. A timer is on at most one list, the one list_ points to.
 */
#include "zem/Clock.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "zem/Activity.h"
#include "zem/Log.h"

namespace Zem {
namespace {

constexpr std::size_t wordBits = 64;

} // namespace

// Slots are rounded up to whole bitmap words, 100 to 128 for instance, so nextTick can step word
// by word and wrap cleanly.
Clock::Clock(Nanoseconds tick, U32 slots)
    : manager_(activityManager()), tick_(tick), lastTick_(manager_.time().monotonic() / tick),
      slots_((slots + wordBits - 1) / wordBits * wordBits), used_(slots_.size() / wordBits) {
  manager_.clocks_.append(*this);
}

Clock::~Clock() {
  manager_.clocks_.remove(*this);
}

Clock::Tick Clock::tickOf(Seconds time) const {
  constexpr Seconds farthest = 9e9; // what 64 bits of nanoseconds hold
  // Rounds up so that no timer fires early: with a 1 ms tick, 2.5 ms becomes tick 3.
  return (std::llround(std::min(time, farthest) * 1e9) + tick_.count() - 1) / tick_.count();
}

SafeList& Clock::slotFor(Seconds time) const {
  // The slot of lastTick_ has already been visited; a timer put there would wait a whole turn.
  std::size_t const slot = std::size_t(std::max(tickOf(time), lastTick_ + 1)) % slots_.size();
  used_[slot / wordBits] |= U64(1) << slot % wordBits;
  return slots_[slot];
}

std::optional<Clock::Tick> Clock::nextTick() const {
  for (Tick tick = lastTick_ + 1; tick <= lastTick_ + std::ssize(slots_);) {
    std::size_t const slot = std::size_t(tick) % slots_.size();
    // The shift drops slots behind this tick. From slot 70 with nothing ahead, the step is 58, to
    // slot 128.
    if (U64 const ahead = used_[slot / wordBits] >> slot % wordBits; ahead != 0) {
      return tick + std::countr_zero(ahead);
    }
    tick += Tick(wordBits - slot % wordBits);
  }
  return std::nullopt;
}

std::optional<Nanoseconds> Clock::nextWake() const {
  auto const tick = nextTick();
  return tick ? std::optional(*tick * tick_) : std::nullopt;
}

void Clock::collectExpired(Nanoseconds now) {
  Tick const currentTick = now / tick_;
  while (lastTick_ < currentTick) {
    lastTick_ = std::min(nextTick().value_or(currentTick), currentTick);
    std::size_t const slot = std::size_t(lastTick_) % slots_.size();
    SafeList::Walk walk(slots_[slot]);
    while (auto* const timer = static_cast<Timer*>(walk.step())) {
      // With 4096 slots, ticks 10 and 4106 share a slot. The later timer stays, and so does the
      // slot's bit, so a wake-up may find nothing expired.
      if (tickOf(timer->timeMin_) <= lastTick_) {
        timer->moveTo(&manager_.due_);
      }
    }
    if (slots_[slot].empty()) {
      used_[slot / wordBits] &= ~(U64(1) << slot % wordBits);
    }
  }
}

Timer::Timer(Machine* owner, Ptr<Clock const> clock, std::function<void()> onTime)
    : owner_(owner), clock_(std::move(clock)), onTime_(std::move(onTime)) {}

Timer::Timer(std::function<void()> onTime)
    : Timer(nullptr, activityManager().clock(), std::move(onTime)) {}

void Timer::timeMinIs(Seconds time) {
  timeMin_ = time;
  if (time == endOfTime) {
    moveTo(nullptr);
  } else {
    moveTo(time <= now() ? &clock_->manager_.due_ : &clock_->slotFor(time));
  }
}

void Timer::moveTo(SafeList* list) {
  if (list == list_) {
    return;
  }
  if (list_ != nullptr) {
    list_->remove(*this);
  }
  if (list != nullptr) {
    list->append(*this);
  }
  list_ = list;
}

void Timer::fire() {
  // Disarming first lets the handler arm the timer again.
  timeMinIs(endOfTime);
  std::optional<Machine::Delivery> delivery;
  if (owner_ != nullptr) {
    // A timer that comes due while its owner is silent is dropped, not postponed.
    if (!owner_->reacting()) {
      return;
    }
    delivery.emplace(owner_);
  }
  runHandler("a timer", onTime_);
}

} // namespace Zem
