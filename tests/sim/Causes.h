// The judge of "no Down without a cause". Whatever may end a session is declared here, with the
// sessions that it may end; any other session that leaves Up, or that times out in Init, is a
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
    bool republished; // its next change, at the same instant, is back to Up
  };
  using Scope = std::function<bool(Fall const&)>;

  struct Cause {
    Scope scope;
    Time until = Time::max();
  };

  // The longest detection time that the simulation configures, and the time to pass the news on.
  static constexpr Time aftermath = 4100ms;

  Causes(Network& network, std::function<void(std::string const&)> note)
      : network_(network), note_(std::move(note)) {}

  // It holds until its aftermath is over.
  Cause& begin(Scope scope) { return causes_.emplace_back(Cause{std::move(scope)}); }
  void end(Cause& cause) const { cause.until = network_.now() + aftermath; }
  void happens(Scope scope) { end(begin(std::move(scope))); }

  // An agent that is away acts when it returns, and a new one starts its detection timers afresh.
  void prolong(Time absence);

  // Takes the switches' transitions, and fails the test for each fall that has no cause.
  void judge();
  Time lastChangeOf(Conversation const& conversation) const;
  Time lastChange() const { return lastChange_; }

private:
  void judge(Side side, Switch::Transition const& transition, bool republished);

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
