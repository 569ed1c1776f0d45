/*
 * Carries frames between two switches, with separate faults for each direction. A frame that
 * survives them waits in a map ordered by arrival time. One timer, kept at the earliest entry,
 * hands over what is due and is then set again.
 */
#include "support/rig/Wire.h"

#include "support/rig/Switch.h"

namespace Testing {

Wire::Wire(Switch& left, Switch& right, std::string device, U64 seed)
    : left_(left), right_(right), device_(std::move(device)), random_(seed) {
  left_.plug(device_, *this);
  right_.plug(device_, *this);
}

void Wire::carry(Switch const& from, Frame const& frame) {
  Faults const& faults = &from == &left_ ? toRight : toLeft;
  if (faults.cut || happens(faults.loss) || (faults.drops && faults.drops(frame))) {
    return;
  }
  for (int copies = happens(faults.duplication) ? 2 : 1; copies > 0; --copies) {
    // Each copy draws its own jitter, from 0 up to and including the limit: 5ns gives 0 to 5.
    Zem::Nanoseconds const jitter(random_() % (faults.jitter.count() + 1));
    inFlight_.emplace(timeNow() + faults.delay + jitter, std::pair(&farEnd(from), frame));
  }
  awaitNextArrival();
}

bool Wire::happens(double probability) {
  constexpr U64 steps = 1'000'000;
  return probability > 0 && static_cast<double>(random_() % steps) < probability * steps;
}

void Wire::deliver() {
  while (!inFlight_.empty() && inFlight_.begin()->first <= timeNow()) {
    // Taken out first, so that a frame sent in response may enter the map during the call.
    auto const [to, frame] = std::move(inFlight_.extract(inFlight_.begin()).mapped());
    to->arrive(device_, frame);
  }
  awaitNextArrival();
}

void Wire::awaitNextArrival() {
  arrival_.timeMinIs(inFlight_.empty() ? Zem::endOfTime : inSeconds(inFlight_.begin()->first));
}

} // namespace Testing
