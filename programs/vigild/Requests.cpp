/*
 * Turns the requests and tunnels of the configuration into registrations with the BFD agent, one
 * entity per application and VRF, except that a tunnel client has a single entity for all VRFs.
 * withdrawEnded() ends the sessions that the new configuration does not continue; publish() adds
 * what is wanted and then withdraws the rest. Both work through entities_, which leaves out the
 * member and agent applications, so their requests are not touched.
 */
#include "vigild/Requests.h"

#include <unordered_map>

namespace Vigild {
namespace {

// Constant, so that a restart finds every stored registration current and rewrites none.
constexpr U32 appPid = 1;
constexpr Bfd::PeerAppVersion requestVersion{1};

} // namespace

Requests::Requests(Orbis::EntityManager& em)
    : apps_(em.entityIs<Zem::Dir>("bfd/config/app")),
      tunnels_(em.entityIs<Bfd::VxlanTunnelAppConfig>("bfd/config/vxlanTunnelApp/nsx")),
      testTunnels_(em.entityIs<Bfd::VxlanTunnelAppConfig>("bfd/config/vxlanTunnelApp/test")),
      registrations_(em.entityIs<Bfd::ConfigPeer>("bfd/config/peer")) {
  apps_->entityIs<Zem::Dir>(App::agent);
  // Setting the tunnel clients up here records them in entities_ under the default VRF. Later
  // calls for other VRFs get the same entity, whose appPid is then no longer 0, so it is not
  // recorded twice.
  for (char const* const app : {App::tunnels, App::testTunnels}) {
    entityOf(app, L3::VrfName::defaultVrf());
  }
}

template <class Keep> void Requests::withdrawUnless(Keep keep) {
  for (auto const& [client, entity] : entities_) {
    for (auto const& entry : entity->peerConfigVer()) {
      if (Config::Request const request{client.app, entry.first}; !keep(request)) {
        withdraw(request);
      }
    }
  }
}

void Requests::withdrawEnded(Config const& config) {
  // Only peers are compared, not applications: a peer that moves from one application to another
  // keeps its session, and publish() removes the old request after adding the new one.
  Peers lasting = unchangedTunnels(config);
  for (Config::Request const& request : config.requests) {
    lasting.insert(request.peer);
  }
  withdrawUnless([&](Config::Request const& request) { return lasting.contains(request.peer); });
}

// A session in its steady state never builds its frame again, so new headers take a new session.
Requests::Peers Requests::unchangedTunnels(Config const& config) const {
  std::unordered_map<Bfd::Peer, Bfd::VxlanTunnel const*, Zem::Hash> decisive;
  for (Config::Tunnel const& tunnel : config.tunnels) {
    auto& headers = decisive[tunnel.request.peer];
    // Both tunnel clients may ask for one peer, and then the headers of App::tunnels decide,
    // whatever the order: they replace test headers seen earlier, and test headers seen later do
    // not replace them.
    if (headers == nullptr || tunnel.request.app.stringValue() == App::tunnels) {
      headers = &tunnel.headers;
    }
  }
  Peers unchanged;
  for (auto const& [peer, headers] : decisive) {
    // The same precedence applies to what is running: the test client is consulted only if the
    // other has no tunnel for this peer.
    auto const& client = tunnels_->vxlanTunnelConfig(peer) ? tunnels_ : testTunnels_;
    auto const running = client->vxlanTunnelConfig(peer);
    if (running && running->vxlanTunnel() == *headers) {
      unchanged.insert(peer);
    }
  }
  return unchanged;
}

void Requests::publish(Config const& config) {
  std::unordered_set<Config::Request, Zem::Hash> wanted;
  for (Config::Request const& request : config.requests) {
    add(request);
    wanted.insert(request);
  }
  for (Config::Tunnel const& tunnel : config.tunnels) {
    publishTunnel(tunnel);
    wanted.insert(tunnel.request);
  }
  // This comes after the additions, so a peer that changes application has a request throughout.
  withdrawUnless([&](Config::Request const& request) { return wanted.contains(request); });
}

void Requests::publishTunnel(Config::Tunnel const& tunnel) {
  Bfd::Peer const& peer = tunnel.request.peer;
  auto const client = tunnelClient(tunnel.request.app.stringValue());
  auto const published = client->vxlanTunnelConfig(peer);
  // An unchanged tunnel is not written again. The tunnel is in place before add() requests the
  // session, the reverse of the order in withdraw().
  if (!published || published->vxlanTunnel() != tunnel.headers ||
      published->intervalConfig() != tunnel.intervals) {
    client->vxlanTunnelConfigIs(
        Zem::make<Bfd::VxlanTunnelConfig>(peer, tunnel.headers, tunnel.intervals));
  }
  add(tunnel.request);
}

// Makes sure that an entity exists for the application and VRF of each registration already held
// for a peer. It adds no request itself.
void Requests::coverRegistrations() {
  for (auto const& [peer, config] : registrations_->peerConfig()) {
    for (auto const& registration : config->registeredApp()) {
      entityOf(registration.first, peer.vrf);
    }
  }
}

void Requests::add(Config::Request const& request) {
  entityOf(request.app.stringValue(), request.peer.vrf)
      ->peerConfigVerIs(request.peer, requestVersion);
}

// The request goes first, so that the session still has its tunnel to say AdminDown through.
void Requests::withdraw(Config::Request const& request) {
  entityOf(request.app.stringValue(), request.peer.vrf)->peerConfigVerDel(request.peer);
  if (auto const client = tunnelClient(request.app.stringValue())) {
    client->vxlanTunnelConfigDel(request.peer);
  }
}

Zem::Ptr<Bfd::AppConfig> Requests::entityOf(Zem::Name const& app, L3::VrfName const& vrf) {
  Zem::Ptr<Bfd::AppConfig> entity = tunnelClient(app);
  if (!entity) {
    auto const dir = apps_->entityIs<Zem::Dir>(app)->entityIs<Zem::Dir>(vrf.stringValue());
    entity = dir->entityIs<Bfd::AppConfig>(app);
  }
  // An appPid of 0 marks an entity that has not been set up yet, so this block runs once for it,
  // however often entityOf() is called.
  if (entity->appPid() == 0) {
    entity->appPidIs(appPid);
    if (app != App::members && app != App::agent) {
      entities_.put({Zem::Symbol(app), vrf}, entity);
    }
  }
  return entity;
}

Zem::Ptr<Bfd::VxlanTunnelAppConfig> Requests::tunnelClient(std::string_view app) const {
  if (app == App::tunnels) {
    return tunnels_;
  }
  // Null means an ordinary application: entityOf() then uses the directory for the application and
  // VRF, and withdraw() has no tunnel to delete.
  return app == App::testTunnels ? testTunnels_ : nullptr;
}

} // namespace Vigild
