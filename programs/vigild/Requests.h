// The host as the agent's clients: it writes the file's requests and tunnels where each
// application would write its own. The published entities are the only record of them.
#pragma once

#include <unordered_set>

#include "orbis/EntityManager.h"
#include "state/BfdConfig.h"
#include "vigild/Config.h"

namespace Vigild {

class Requests {
public:
  explicit Requests(Orbis::EntityManager& em);

  // Withdraws the requests for sessions that `config` ends. It goes before the rest of a reload,
  // while those sessions still have an interface to say AdminDown on.
  void withdrawEnded(Config const& config);

  // Adds before it withdraws, so a session that only changes hands stays Up.
  void publish(Config const& config);

  // Gives each application in the stored registrations an entity, without which the agent would
  // never sweep what that application no longer asks for.
  void coverRegistrations();

  void add(Config::Request const& request);
  void withdraw(Config::Request const& request);

private:
  using Peers = std::unordered_set<Bfd::Peer, Zem::Hash>;

  Zem::Ptr<Bfd::AppConfig> entityOf(Zem::Name const& app, L3::VrfName const& vrf);
  Zem::Ptr<Bfd::VxlanTunnelAppConfig> tunnelClient(std::string_view app) const;
  Peers unchangedTunnels(Config const& config) const;
  void publishTunnel(Config::Tunnel const& tunnel);
  template <class Keep> void withdrawUnless(Keep keep);

  Zem::Ptr<Zem::Dir> apps_;
  Zem::Ptr<Bfd::VxlanTunnelAppConfig> tunnels_;
  Zem::Ptr<Bfd::VxlanTunnelAppConfig> testTunnels_;
  Zem::Ptr<Bfd::ConfigPeer const> registrations_;
  // The entity of one of the file's applications in one VRF, or in all for a tunnels' client.
  struct Client {
    Zem::Symbol app;
    L3::VrfName vrf;
    ZEM_FIELDS(Client, app, vrf);
  };
  // Of the file's applications. An entity is emptied but never removed: removing its directory
  // would withdraw nothing. Keyed by value, so that every run looks them up alike.
  Zem::HashMap<Client, Zem::Ptr<Bfd::AppConfig>> entities_;
};

} // namespace Vigild
