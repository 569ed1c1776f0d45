// The client that requests the member sessions which each LAG session lists; nothing else creates
// them. It acts on a later turn of the loop, because the list changes deep inside the agent's own
// handlers. The host owns it.
#pragma once

#include <unordered_map>

#include "state/BfdStatus.h"
#include "vigild/Requests.h"
#include "zem/Clock.h"
#include "zem/Watcher.h"

namespace Vigild {

class MemberClient {
public:
  // The members of the LAG sessions that are already there are requested before this returns.
  MemberClient(Orbis::EntityManager& em, Requests& requests);

  // Does now what waits for the next turn.
  void flush();

private:
  struct Lag {
    std::optional<Zem::Listener> listener;
    std::vector<Bfd::Peer> requested;
  };

  void handlePeerStatus(Bfd::Peer const& peer);
  void schedule(Bfd::Peer const& lag);
  void update(Bfd::Peer const& lag);

  Requests& requests_;
  Zem::Symbol const app_{App::members};
  Zem::Ptr<Bfd::StatusPeer const> statusPeer_;
  Zem::Listener statusListener_;
  std::unordered_map<Bfd::Peer, Lag, Zem::Hash> lags_;
  // For each member, the LAG sessions that list it: two, while a port moves between aggregates.
  std::unordered_map<Bfd::Peer, U32, Zem::Hash> listings_;
  Zem::HashMap<Bfd::Peer, bool> changed_;
  Zem::Timer nextTurn_{[this] { flush(); }};
};

} // namespace Vigild
