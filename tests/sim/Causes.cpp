#include "sim/Causes.h"

namespace Sim {
namespace {

std::string nameOf(Switch::State state) {
  return state ? fmt::format("{}", *state) : "absent";
}

// A session in Init has heard its neighbour, and whatever ends that, be it a timeout, an AdminDown
// or a withdrawal, is news to it and to the neighbour.
bool isFall(Switch::Transition const& transition) {
  return transition.from == Bfd::OperState::up ||
         (transition.from == Bfd::OperState::init && transition.to != Bfd::OperState::up);
}

} // namespace

void Causes::prolong(Time absence) {
  for (Cause& cause : causes_) {
    if (cause.until >= network_.now()) {
      cause.until = std::max(cause.until, network_.now() + absence + aftermath);
    }
  }
}

void Causes::judge() {
  std::multimap<Time, std::pair<Side, Switch::Transition>> merged;
  for (Side const side : bothSides) {
    for (auto const& transition : std::exchange(network_[side].transitions, {})) {
      merged.emplace(transition.time, std::pair(side, transition));
    }
  }
  auto const nextOf = [&](auto it) {
    return std::find_if(std::next(it), merged.end(), [&](auto const& later) {
      return later.second.first == it->second.first &&
             later.second.second.peer == it->second.second.peer;
    });
  };
  for (auto it = merged.begin(); it != merged.end(); ++it) {
    auto const& [side, transition] = it->second;
    auto const next = nextOf(it);
    bool const republished = next != merged.end() && next->first == transition.time &&
                             next->second.second.to == transition.from;
    // The replay may take a republished session further down at the same instant, as from Init to
    // Down when the neighbour said AdminDown meanwhile. Neither side hears the stored state in
    // between: clients read the store, which never held the Up, and the neighbour hears only the
    // engine. What both hear is the last fall of that instant, and its diagnostic.
    auto settles = it;
    for (auto later = next; later != merged.end() && later->first == transition.time;
         later = nextOf(later)) {
      if (isFall(later->second.second)) {
        settles = later;
      }
    }
    Switch::Transition const& settled = settles->second.second;
    judge(side, transition,
          {republished,
           nextOf(settles) == merged.end() ? diagnosticNow(side, settled) : settled.diag});
  }
  causes_.remove_if([&](Cause const& cause) { return cause.until < network_.now(); });
}

void Causes::judge(Side side, Switch::Transition const& transition, After after) {
  Conversation const& conversation = network_.conversationOf(side, transition.peer);
  Fall fall{conversation, side, transition.peer, transition.time - lastChangeOf(conversation),
            transition.diag};
  lastChange_ = lastChanges_[&conversation] = transition.time;
  std::string const text = fmt::format(
      "{:.3f}     {} {}: {} to {}", Testing::inSeconds(transition.time), network_[side].name(),
      transition.peer, nameOf(transition.from), nameOf(transition.to));
  note_(text);
  auto const covers = [&](bool restoring) {
    return [&, restoring](Cause const& cause) {
      return cause.restores == restoring && transition.time <= cause.until && cause.scope(fall);
    };
  };
  if (!isFall(transition)) {
    return;
  }
  if (std::ranges::any_of(causes_, covers(true))) {
    if (after.republished) {
      return;
    }
    fall.diag = after.settled;
  }
  if (std::ranges::none_of(causes_, covers(false))) {
    ADD_FAILURE() << "Down without a cause: " << text << " (" << fall.diag << ")";
  }
}

Bfd::BfdDiagnostics Causes::diagnosticNow(Side side, Switch::Transition const& transition) const {
  Switch const& here = network_[side];
  auto const session = here.supervisor().running() ? here.session(transition.peer) : nullptr;
  return session && Switch::State(session->status()) == transition.to ? session->localDiag()
                                                                      : transition.diag;
}

Time Causes::lastChangeOf(Conversation const& conversation) const {
  auto const found = lastChanges_.find(&conversation);
  return found != lastChanges_.end() ? found->second : Time();
}

Causes::Scope everything() {
  return [](Causes::Fall const&) { return true; };
}

Causes::Scope only(Conversation const& conversation) {
  return [&](Causes::Fall const& fall) { return &fall.conversation == &conversation; };
}

Causes::Scope on(Link const& link) {
  return [&](Causes::Fall const& fall) { return fall.conversation.link == &link; };
}

Causes::Scope in(std::string const& vrf) {
  return [=](Causes::Fall const& fall) { return fall.conversation.link->vrf == vrf; };
}

Causes::Scope withdrawnOn(Side side, Causes::Scope const& scope) {
  return [=](Causes::Fall const& fall) {
    return scope(fall) &&
           (fall.side == side || fall.diag == Bfd::BfdDiagnostics::neighborSignaledSessionDown);
  };
}

} // namespace Sim
