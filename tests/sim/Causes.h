// The judge of "no Down without a cause". Whatever may end a session is declared here, with the
// sessions that it may end; any other session that leaves Up, or that falls from Init, is a
// failure. The simulation owns it.
#pragma once

#include <list>

#include "sim/Network.h"

namespace Sim {

class Causes {
public:
  struct Fall {
    Conversation const& conversation;
    Side side;
    Bfd::Peer peer;
    Time sinceLastChange; // of any session of the conversation
    Bfd::BfdDiagnostics diag;
  };
  using Scope = std::function<bool(Fall const&)>;

  struct Cause {
    Scope scope;
    Time until = Time::max();
    bool restores = false; // it marks falls to what was stored, and explains none itself
  };

  // The longest detection time that the simulation configures, and the time to pass the news on.
  static constexpr Time aftermath = 4100ms;

  Causes(Network& network, std::function<void(std::string const&)> note)
      : network_(network), note_(std::move(note)) {}

  // It holds until its aftermath is over.
  Cause& begin(Scope scope) { return causes_.emplace_back(Cause{std::move(scope)}); }
  void end(Cause& cause) const { cause.until = network_.now() + aftermath; }
  void happens(Scope scope) { end(begin(std::move(scope))); }
  // A start publishes what was stored, and the engine's replay then tells the session better. A
  // fall that the scope matches may be one to what was stored, and is judged by what the replay
  // makes of it: none if it is back at once, and otherwise a fall with the diagnostic of the last
  // fall at that instant, which the session has still if nothing has changed since.
  void restores(Scope scope) { end(causes_.emplace_back(Cause{std::move(scope), {}, true})); }

  // An agent that is away acts when it returns, and a new one starts its detection timers afresh.
  void prolong(Time absence);

  // Takes the switches' transitions, and fails the test for each fall that has no cause.
  void judge();
  Time lastChangeOf(Conversation const& conversation) const;
  Time lastChange() const { return lastChange_; }

private:
  struct After {
    bool republished;            // its next change, at the same instant, undoes it
    Bfd::BfdDiagnostics settled; // of the last fall at its instant, or the session's if unchanged
  };
  void judge(Side side, Switch::Transition const& transition, After after);
  Bfd::BfdDiagnostics diagnosticNow(Side side, Switch::Transition const& transition) const;

  Network& network_;
  std::function<void(std::string const&)> const note_;
  std::list<Cause> causes_;
  std::map<Conversation const*, Time> lastChanges_;
  Time lastChange_{};
};

Causes::Scope everything();
Causes::Scope only(Conversation const& conversation);
Causes::Scope on(Link const& link);
Causes::Scope in(std::string const& vrf);
// What the withdrawal of a request on `side` ends: its own sessions, and those of the neighbour
// that heard it say AdminDown.
Causes::Scope withdrawnOn(Side side, Causes::Scope const& scope);

} // namespace Sim
