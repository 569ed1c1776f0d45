#include "sim/Simulation.h"

#include "sim/Checks.h"

namespace Sim {
namespace {

bool failed() {
  return testing::Test::HasFailure();
}

void withdrawAll(Switch& here) {
  here.config.requests.clear();
  here.config.tunnels.clear();
  here.apply();
}

} // namespace

Simulation::Simulation(U64 seed, bool narrate) : network(seed), random_(seed), narrate_(narrate) {
  for (Side const side : bothSides) {
    auto const timed = network[side].watchArrived;
    network[side].watchArrived = [this, side, timed](Testing::Frame const& frame) {
      timed(frame);
      noteArrival(side, frame);
    };
  }
}

void Simulation::run() {
  for (auto const phase : {&Simulation::setUp, &Simulation::disturb, &Simulation::recover,
                           &Simulation::withdrawEverything}) {
    if (!failed()) {
      (this->*phase)();
    }
  }
}

void Simulation::setUp() {
  U64 const sparseness = 1 + below(4);
  for (Side const side : bothSides) {
    network[side].config.global.slowTimer = 1000;
    network[side].intervalsAre(anyIntervals());
    for (U64 n = below(3); n > 0; --n) {
      toggleEcho(side);
    }
  }
  for (Conversation const& conversation : network.conversations) {
    if (oneIn(sparseness)) {
      for (Side const side : bothSides) {
        network.request(side, conversation, conversation.tunnel() ? "vxlan" : "bgp");
      }
    }
  }
  for (Side const side : bothSides) {
    network[side].start();
    if (oneIn(2)) {
      renewStandby(side);
    }
    pass(upTo(1500ms));
  }
  pass(upTo(anyOf({0ms, 3000ms})));
}

void Simulation::disturb() {
  std::vector<Event> const events = chooseEvents();
  // Events in quick succession find the races, and long pauses let the causes run out.
  std::array const pauses{0ms, 3ms, 40ms, 400ms, 1500ms, 6000ms};
  U64 const slowest = 2 + below(pauses.size() - 1);
  for (U64 steps = 10 + below(50); steps > 0 && !failed(); --steps) {
    if (below(inForce_.size() + 3) >= 3) {
      lift(std::next(inForce_.begin(), static_cast<long>(below(inForce_.size())))->first);
    } else {
      Event const event = anyOf(events);
      (this->*event)(below(2));
    }
    pass(upTo(pauses[below(slowest)]));
  }
}

// A few kinds of event, each met often, go deeper than all kinds met once. Many runs have no
// harmful ones at all, and so hardly a cause behind which a false Down could hide.
std::vector<Simulation::Event> Simulation::chooseEvents() {
  using S = Simulation;
  std::vector<Event> events{&S::changeIntervals};
  auto const admit = [&](U64 percent, std::initializer_list<Event> kinds) {
    std::ranges::copy_if(kinds, std::back_inserter(events),
                         [&](Event) { return below(100) < percent; });
  };
  admit(anyOf({30, 60, 100}),
        {&S::loseLightly, &S::duplicate, &S::delay, &S::addForeignAddress, &S::toggleEcho,
         &S::toggleRequest, &S::restartAgent, &S::keepAgentDead, &S::stallAgent, &S::overflowSocket,
         &S::renewStandby, &S::switchOver});
  admit(anyOf({0, 15, 40, 100}),
        {&S::cutCable, &S::cutUntilDetected, &S::loseHeavily, &S::dropCarrier, &S::removeAddress,
         &S::forgetNeighbours, &S::removeInterface, &S::moveInterface, &S::removePort,
         &S::removeVrf, &S::changeMode, &S::shutDown, &S::applyAcl, &S::replaceEngine,
         &S::stopAndStart});
  return events;
}

void Simulation::recover() {
  while (!inForce_.empty()) {
    lift(inForce_.begin()->first);
    pass(upTo(100ms));
  }
  announce("the faults have stopped");
  pass(12s);
  // A member tries one echo source port in each echo interval, and an unlucky one tries many. And
  // after an echo failure a session waits for steady echoes, longer after each further one, up to
  // five minutes. No session changes state meanwhile.
  Time const settled = network.now();
  for (int second = 0; second < 320 && someEchoWaits(); ++second) {
    pass(1s);
  }
  pass(2s);
  EXPECT_LT(causes_.lastChange(), settled) << "sessions are still changing state";
  for (Side const side : bothSides) {
    expectAgreement(network, side);
  }
}

bool Simulation::someEchoWaits() const {
  for (Side const side : bothSides) {
    for (Switch::Session const& session : network[side].sessions()) {
      if (session->echoOn() && !session->echoActive() && session->status() == Bfd::OperState::up &&
          !session->peer().ip.isLinkLocal()) {
        return true;
      }
    }
  }
  return false;
}

void Simulation::withdrawEverything() {
  causes_.begin(withdrawnOn(0, everything()));
  std::array const held{discriminatorsInUse(network.left), discriminatorsInUse(network.right)};
  for (Side const side : bothSides) {
    announce(network[side].name() + " withdraws everything");
    withdrawAll(network[side]);
    pass(upTo(anyOf({0ms, 6000ms})));
  }
  pass(Causes::aftermath + 1s);
  for (Side const side : bothSides) {
    expectNothingLeft(network[side], held[side]);
    // A standby lets go of the discriminators that it found at its start only when it takes over.
    if (network[side].standby() != nullptr && oneIn(2)) {
      switchOver(side);
    }
  }
  pass(241s);
  for (Side const side : bothSides) {
    expectNoDiscriminators(network[side]);
  }
}

void Simulation::pass(Time duration) {
  if (away(0) || away(1)) {
    causes_.prolong(duration);
  }
  for (Side const side : bothSides) {
    if (duration >= storeLag) {
      savedRouteRequests_[side] = network[side].supervisor().kernel->routeRequests;
    }
  }
  std::array const reading{!away(0), !away(1)};
  for (auto& [conversation, withdrawal] : withdrawals_) {
    if (withdrawal.second == Time::max() && network[withdrawal.first].supervisor().running()) {
      withdrawal.second = network.now();
    }
  }
  for (Side const side : bothSides) {
    // One that was lifted before the next process started was never said.
    if (shutDowns_[side] == Time::max() && network[side].supervisor().running()) {
      shutDowns_[side] =
          inForce_.contains(network[side].name() + " admin") ? network.now() : Time::min();
    }
  }
  network.clock.advance(duration);
  for (Side const side : bothSides) {
    if (reading[side]) {
      lastRead_[side] = network.now();
    }
  }
  // An agent that is away can neither tell of a Down nor follow what the neighbour asks for.
  for (Side const side : bothSides) {
    if (away(side)) {
      timing_.startsAfresh(side);
    }
  }
  judge();
}

void Simulation::judge() {
  timing_.judge();
  causes_.judge();
}

// A tunnelled packet is known by its inner source, and any other by that and the link.
void Simulation::noteArrival(Side side, Testing::Frame const& frame) {
  if (frame.bfd.stateEnum() != Bfd::OperState::adminDown) {
    return;
  }
  for (Conversation const& conversation : network.conversations) {
    bool const onIt =
        conversation.tunnel()
            ? frame.tunnelDst.has_value()
            : !frame.tunnelDst && std::ranges::count(conversation.link->cables, frame.device,
                                                     &Link::Cable::device) != 0;
    if (onIt && conversation.peer[side].ip == frame.src) {
      adminDownsArrived_[side][&conversation].push_back(network.now());
    }
  }
}

bool Simulation::away(Side side) const {
  return !network[side].supervisor().running() || network[side].engine().holdReports;
}

// With a multiplier of 3 a session survives one lost packet, a delay and a take-over together.
Bfd::BfdIntfConfig Simulation::anyIntervals() {
  return {anyOf({50, 100, 300, 1000}), anyOf({50, 100, 300, 1000}), anyOf<U8>({3, 4})};
}

void Simulation::tell(std::string const& text) {
  story.push_back(text);
  if (narrate_) {
    fmt::print(stderr, "{}\n", text);
  }
}

void Simulation::announce(std::string const& event) {
  judge();
  tell(fmt::format("{:.3f} {}", Testing::inSeconds(network.now()), event));
}

void Simulation::impose(std::string const& name, std::string const& detail, Causes::Scope scope,
                        Action const& begin, Action end) {
  if (inForce_.contains(name)) {
    return;
  }
  announce(name + ": " + detail);
  Causes::Cause* const cause = scope ? &causes_.begin(std::move(scope)) : nullptr;
  inForce_[name] = [this, cause, end = std::move(end)] {
    end();
    if (cause != nullptr) {
      causes_.end(*cause);
    }
  };
  begin();
}

Time Simulation::unframedUntil(Side side, Bfd::Peer const& peer) const {
  auto const found = unframed_[side].find(network.conversationOf(side, peer).link);
  if (found == unframed_[side].end() ||
      (found->second.perLinkOnly && peer.type != Bfd::SessionType::perLink)) {
    return Time::min();
  }
  return found->second.until;
}

void Simulation::lift(std::string name) {
  announce(name + ": over");
  inForce_.extract(name).mapped()();
}

} // namespace Sim
