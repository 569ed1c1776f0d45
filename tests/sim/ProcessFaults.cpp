// What happens to the agent, the engine and the supervisor.
#include "sim/Simulation.h"

namespace Sim {

using Unsaved = Testing::Supervisor::Unsaved;

// What has only just happened is then forgotten. The next process resumes from what its engine
// replays, which is what the neighbour last saw, so the neighbour sees nothing of it. The record of
// a new route is never lost here, because nothing else could tell the next process to remove that
// route.
Unsaved Simulation::anyFateOfUnsaved(Side side) {
  Testing::Supervisor const& supervisor = network[side].supervisor();
  if (oneIn(3) || !supervisor.hasUnsaved() ||
      supervisor.kernel->routeRequests != savedRouteRequests_[side]) {
    timing_.dies(side, network.now());
    return Unsaved::kept;
  }
  announce("with unsaved changes lost");
  timing_.dies(side, network.now() - storeLag);
  staleConversations_[side].clear();
  for (Conversation const& conversation : network.conversations) {
    if (network.now() - causes_.lastChangeOf(conversation) <= storeLag) {
      causes_.restores(rollBack(side, conversation));
      staleConversations_[side].insert(&conversation);
    }
    if (negotiating(conversation)) {
      staleConversations_[side].insert(&conversation);
    }
  }
  storeIsStale_[side] = true;
  return Unsaved::lost;
}

// Its intervals may not be agreed or stored yet: they or its echo or its mode changed within the
// store's lag and a Poll, or a Poll is under way or ended within the store's lag. A Poll lasts as
// long as the agent that should answer it is away, so only its Final says when the intervals were
// agreed, and the standby cannot have heard of one that came after the last write it took.
bool Simulation::negotiating(Conversation const& conversation) const {
  auto const changed = settingsChanged_.find(conversation.link);
  if (changed != settingsChanged_.end() &&
      network.now() - changed->second <= storeLag + Causes::aftermath) {
    return true;
  }
  if (timing_.lastFinalIn(conversation) >= network.now() - storeLag) {
    return true;
  }
  for (Side const side : bothSides) {
    if (!network[side].supervisor().running()) {
      continue;
    }
    for (Switch::Session const& session : network[side].sessions()) {
      if (session->polling() && &network.conversationOf(side, session->peer()) == &conversation) {
        return true;
      }
    }
  }
  return false;
}

// The next process publishes what was stored, before the engine tells it better: a session that
// has just come Up is Down for that instant. No client sees that fall, for clients read the store,
// which never held the Up, and the neighbour hears only the engine, which the start leaves as it
// was until the replay. What both see is what the replay makes of the session: Up again at once,
// or Down as a cause of its own explains, as when the neighbour withdrew it meanwhile and the
// replay finds the neighbour's AdminDown.
Causes::Scope Simulation::rollBack(Side side, Conversation const& conversation) {
  return [&conversation, side](Causes::Fall const& fall) {
    return &fall.conversation == &conversation && fall.side == side;
  };
}

void Simulation::restartAgent(Side side) {
  if (!away(side)) {
    announce(network[side].name() + " restarts its agent");
    network[side].supervisor().kill(anyFateOfUnsaved(side));
    network[side].start();
    timing_.resumes(side);
    storeIsStale_[side] = false;
    causes_.prolong({});
    timing_.startsAfresh(side);
  }
}

void Simulation::keepAgentDead(Side side) {
  Switch& here = network[side];
  impose(
      here.name() + " agent", "dead", nullptr,
      [&] { here.supervisor().kill(anyFateOfUnsaved(side)); },
      [this, &here, side] {
        if (!here.supervisor().running()) {
          here.start();
          timing_.resumes(side);
          storeIsStale_[side] = false;
        }
      });
}

void Simulation::stallAgent(Side side) {
  Switch& here = network[side];
  impose(
      here.name() + " agent", "does not read", nullptr, [&] { here.engine().holdReports = true; },
      [&here] { here.engine().holdReports = false; });
}

void Simulation::overflowSocket(Side side) {
  Switch& here = network[side];
  std::string const vrf = anyOf({"default", "red"});
  if (here.supervisor().running() && here.config.vrfs.contains(L3::VrfName(vrf))) {
    announce(here.name() + " overflows its socket in " + vrf);
    here.engine().overflow(vrf);
    timing_.startsAfresh(side);
  }
}

void Simulation::replaceEngine(Side side) {
  if (!away(side)) {
    announce(network[side].name() + " loses its engine");
    causes_.happens(everything());
    network[side].supervisor().replaceEngine();
    timing_.startsAfresh(side);
  }
}

void Simulation::stopAndStart(Side side) {
  Testing::Supervisor& supervisor = network[side].supervisor();
  if (away(side)) {
    return;
  }
  announce(network[side].name() + " stops in good order and starts again");
  Causes::Cause& cause = causes_.begin(everything());
  supervisor.beginShutdownStage();
  pass(upTo(900ms));
  supervisor.destroyAgent();
  supervisor.engine.restart();
  pass(upTo(2000ms));
  supervisor.start();
  timing_.resumes(side);
  timing_.startsAfresh(side);
  causes_.end(cause);
}

void Simulation::renewStandby(Side side) {
  Switch& here = network[side];
  announce(here.name() + " starts its standby");
  // It finds neither the request nor the tunnel of one withdrawn before, and so cannot frame what
  // is left of its AdminDown once it takes over.
  for (Conversation const& conversation : network.conversations) {
    if (conversation.tunnel() && network.requesters(side, conversation).empty()) {
      withdrawnSilently(side, conversation);
    }
  }
  if (here.standby() == nullptr) {
    here.addStandby().engine.recording = false;
  } else {
    here.standby()->kill();
    here.standby()->start();
  }
}

// Echoes are not mirrored: they go on only if the neighbour's MAC is known.
void Simulation::switchOver(Side side) {
  Switch& here = network[side];
  if (here.standby() == nullptr) {
    renewStandby(side);
    pass(upTo(100ms));
  }
  announce(here.name() + " switches over");
  for (Link const& link : network.links) {
    if (Testing::Device const* const device = here.find(link.name);
        echoed(link) && device != nullptr && device->neighbours.empty()) {
      causes_.happens(on(link));
    }
  }
  // A neighbour's AdminDown that only the engine failing here heard, while no agent read it, goes
  // with that engine. The neighbour said it for a detection time and has forgotten the session, and
  // nothing that survives here received it, so the new engine is left with "a period of time equal
  // to the Detection Time passes without receiving a BFD Control packet ... the local system MUST
  // set bfd.SessionState to Down and bfd.LocalDiag to 1" (RFC 5880 6.8.4). Our client then hears
  // of a failure where there was a withdrawal, and no process that is left could have known better.
  // A withdrawal that the neighbour's agent was dead for is said only once its next process starts,
  // and one that is not yet said is left for the engine taking over here to hear.
  // An admin shutdown of the neighbour withdraws every conversation so.
  // The agent may have read its engine for a while after the neighbour began to say it, and still
  // have heard none of it: light loss may have taken what came while it read, and the rest came
  // once it had stopped. So what counts is when the AdminDowns arrived, not when they were said.
  // One that arrived as the agent last read may have come just after it stopped, as one said at
  // that instant does.
  std::set<Conversation const*> lost;
  auto const unread = [&](Conversation const& conversation, Time said) {
    auto const arrived = adminDownsArrived_[side].find(&conversation);
    return said != Time::max() && (arrived == adminDownsArrived_[side].end() ||
                                   std::ranges::none_of(arrived->second, [&](Time at) {
                                     return at >= said && at < lastRead_[side];
                                   }));
  };
  for (auto const& [conversation, withdrawal] : withdrawals_) {
    if (withdrawal.first != side && unread(*conversation, withdrawal.second)) {
      lost.insert(conversation);
    }
  }
  for (Conversation const& conversation : network.conversations) {
    if (shutDowns_[1 - side] != Time::min() && unread(conversation, shutDowns_[1 - side])) {
      lost.insert(&conversation);
    }
  }
  adminDownsArrived_[side].clear();
  here.failActive(anyFateOfUnsaved(side));
  timing_.startsAfresh(side);
  timing_.takesOver(side, lastRead_[side]);
  // Intervals that were agreed and not yet stored have gone with the engine, and so have the
  // handshakes of the sessions that changed state meanwhile.
  if (std::exchange(storeIsStale_[side], false)) {
    causes_.happens([stale = staleConversations_[side]](Causes::Fall const& fall) {
      return stale.contains(&fall.conversation);
    });
    timing_.forgets(side, staleConversations_[side], network.now() - storeLag);
  }
  causes_.prolong(510ms);
  pass(upTo(10ms));
  here.supervisor().beginTakeOver();
  pass(upTo(anyOf({0ms, 500ms})));
  here.supervisor().finishTakeOver();
  timing_.resumes(side);
  timing_.startsAfresh(side);
  if (!lost.empty()) {
    causes_.happens([lost, side](Causes::Fall const& fall) {
      return fall.side == side && lost.contains(&fall.conversation);
    });
  }
}

} // namespace Sim
