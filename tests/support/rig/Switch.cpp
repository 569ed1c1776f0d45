/*
 * Keeps the model of one switch, its configuration and devices, and has its supervisors publish
 * it. A change is made in the model first, then apply() hands it to the active supervisor and to
 * the standby if there is one. The switch also passes the active one's stored rows to the standby,
 * moves the standby into its place on a failure, and keeps a record of session transitions that
 * continues across such a change.
 */
#include "support/rig/Switch.h"

#include "support/Parsed.h"

namespace Testing {

using Pelix::IpGenAddr;
using Pelix::IpGenAddrWithMask;

Switch::Switch(std::string name, U8 number, U64 seed)
    : name_(std::move(name)), number_(number), random_(seed),
      active_(std::make_unique<Supervisor>(*this, 1, false, random_())) {}

// Creates default settings for an interface that has none. It publishes nothing, so a caller that
// changes them must call apply().
Vigild::Config::Interface& Switch::settings(std::string const& intf) {
  return config.interfaces[Pelix::IntfId(intf)];
}

void Switch::apply() {
  active_->apply();
  if (standby_) {
    standby_->apply();
  }
}

void Switch::addVrf(std::string const& vrf) {
  // The VRF's name serves as its namespace too. A known VRF is left as it is, so adding it again
  // for each link does no harm.
  config.vrfs.emplace(vrf, vrf);
  apply();
}

void Switch::removeVrf(std::string const& vrf) {
  config.vrfs.erase(L3::VrfName(vrf));
  apply();
}

Device& Switch::makeDevice(std::string const& name, std::string const& vrf) {
  U32 const index = ++lastIfIndex_;
  // The address holds the switch number and the low 16 bits of the index: switch 1 with index 258
  // gives 02:00:00:01:01:02. The leading 2 marks it as locally administered.
  Pelix::EthAddr const mac(2, 0, 0, number_, static_cast<U8>(index >> 8), static_cast<U8>(index));
  // If the name is taken, the existing device is returned unchanged, although an index has been
  // used up.
  return devices_.try_emplace(name, Device{name, vrf, index, mac}).first->second;
}

void Switch::addInterface(std::string const& name, std::vector<std::string> const& addresses,
                          std::string const& vrf) {
  Device& added = makeDevice(name, vrf);
  for (std::string const& address : addresses) {
    added.addresses.push_back(parsed<IpGenAddrWithMask>(address));
  }
  apply();
}

void Switch::removeInterface(std::string const& name) {
  devices_.erase(name);
  apply();
}

// Takes a copy, so a device that was removed can be put back. The new index makes the supervisors
// withdraw the old interface and publish another, while the MAC address and the rest stay as they
// were.
void Switch::recreate(Device was) {
  was.ifIndex = ++lastIfIndex_;
  devices_[was.name] = was;
  apply();
}

void Switch::moveInterface(std::string const& name, std::string const& vrf) {
  device(name).vrf = vrf;
  // The index changes along with the VRF, as if the device had been created anew there.
  device(name).ifIndex = ++lastIfIndex_;
  apply();
}

void Switch::linkUpIs(std::string const& name, bool up) {
  device(name).up = up;
  apply();
}

void Switch::addAggregate(std::string const& name, Bfd::PerlinkMode mode,
                          std::vector<std::string> const& ports, std::string const& vrf) {
  makeDevice(name, vrf).aggregate = true;
  settings(name).perLink = mode;
  for (std::string const& port : ports) {
    // Ports are put into the default VRF whatever the VRF of the aggregate; the master's name
    // alone ties them to it.
    makeDevice(port, "default").master = name;
  }
  apply();
}

void Switch::addAddress(std::string const& intf, std::string const& addressWithMask) {
  device(intf).addresses.push_back(parsed<IpGenAddrWithMask>(addressWithMask));
  apply();
}

void Switch::removeAddress(std::string const& intf, std::string const& addressWithMask) {
  std::erase(device(intf).addresses, parsed<IpGenAddrWithMask>(addressWithMask));
  apply();
}

void Switch::addNeighbour(std::string const& intf, std::string const& address,
                          Pelix::EthAddr const& mac) {
  device(intf).neighbours[parsed<IpGenAddr>(address)] = mac;
  apply();
}

void Switch::removeNeighbour(std::string const& intf, std::string const& address) {
  device(intf).neighbours.erase(parsed<IpGenAddr>(address));
  apply();
}

void Switch::intervalsAre(Bfd::BfdIntfConfig const& intervals) {
  config.global.intervals = intervals;
  apply();
}

void Switch::echoIs(std::string const& intf, bool on) {
  settings(intf).echo = on;
  apply();
}

void Switch::adminDownIs(bool down) {
  config.global.adminDown = down;
  apply();
}

void Switch::aclIs(Acl::AclType type, std::optional<Acl::AccessList> const& rules,
                   std::string const& vrf) {
  // Each pair of VRF and type has one list, named after both. Rules replace the list and bind it;
  // without rules both the list and its binding go, so that no binding names a missing list.
  Acl::AclTypeAndVrfName const place{type, L3::VrfName(vrf)};
  Zem::Name const list = fmt::format("{}-{}", vrf, type);
  if (rules) {
    config.acls[list] = *rules;
    config.serviceAcls[place] = list;
  } else {
    config.acls.erase(list);
    config.serviceAcls.erase(place);
  }
  apply();
}

// An interface without a device gives a peer in the default VRF, so the device must exist first if
// it is to be in another.
Bfd::Peer Switch::peer(std::string const& address, std::string const& intf) const {
  auto const found = devices_.find(intf);
  return {parsed<IpGenAddr>(address),
          found != devices_.end() ? L3::VrfName(found->second.vrf) : L3::VrfName::defaultVrf(),
          Pelix::IntfId(intf)};
}

Bfd::Peer Switch::member(Bfd::Peer const& lag, std::string const& port) const {
  // The LAG's settings must exist, since at() throws otherwise. The session type follows its mode,
  // and the address and VRF are those of the LAG.
  bool const rfc7130 = config.interfaces.at(lag.intf).perLink == Bfd::PerlinkMode::rfc7130;
  return {lag.ip, lag.vrf, Pelix::IntfId(port),
          rfc7130 ? Bfd::SessionType::perLinkRfc7130 : Bfd::SessionType::perLink};
}

Bfd::Peer Switch::request(std::string const& address, std::string const& intf,
                          std::string const& app) {
  Bfd::Peer const requested = peer(address, intf);
  // Duplicates are not filtered out: two applications that ask for the same peer leave two
  // requests, which withdraw() can end separately.
  config.requests.push_back({Zem::Symbol(app), requested});
  apply();
  return requested;
}

Bfd::Peer Switch::requestTunnel(std::string const& address, std::string const& local,
                                std::string const& outerDestination, std::string const& outerSource,
                                std::string const& app, std::string const& intf) {
  Bfd::Peer const requested{parsed<IpGenAddr>(address), L3::VrfName::defaultVrf(),
                            Pelix::IntfId(intf), Bfd::SessionType::vxlan};
  Bfd::VxlanTunnel const headers{.outerSrcIp = parsed<IpGenAddr>(outerSource),
                                 .outerDstIp = parsed<IpGenAddr>(outerDestination),
                                 .outerSrcPort = 49152,
                                 .vniAndReserved = 1 << 8,
                                 .innerSrcIp = parsed<IpGenAddr>(local),
                                 .innerDstMac = {0x00, 0x00, 0x5E, 0x00, 0x52, 0x02}};
  // The tunnel takes the global intervals of this moment. A later intervalsAre() does not change
  // it.
  config.tunnels.push_back({{Zem::Symbol(app), requested}, headers, config.global.intervals});
  apply();
  return requested;
}

void Switch::withdraw(Bfd::Peer const& peer, std::string const& app) {
  auto const meant = [&](Vigild::Config::Request const& request) {
    // An empty application name matches the requests of all applications for that peer.
    return request.peer == peer && (app.empty() || request.app.stringValue() == app);
  };
  std::erase_if(config.requests, meant);
  std::erase_if(config.tunnels, [&](auto const& tunnel) { return meant(tunnel.request); });
  apply();
}

void Switch::restart() {
  kill();
  start();
}

Supervisor& Switch::addStandby(std::function<void()> const& beforeAgent) {
  // The standby takes the cell that the active one does not have: 2 beside 1 and, after a
  // switchover, 1 beside 2.
  standby_ = std::make_unique<Supervisor>(*this, active_->cell() == 1 ? 2 : 1, true, random_());
  standby_->start(beforeAgent);
  return *standby_;
}

void Switch::failActive(Supervisor::Unsaved unsaved) {
  ZEM_ASSERT(standby_);
  if (active_->running()) {
    // This must come before the move. With the default, kill() flushes the store, and
    // replicateFrom() passes those last rows to the standby only while both supervisors are still
    // in their places.
    active_->kill(unsaved);
  }
  // The old supervisor is destroyed here together with its engine and store, and the switch has no
  // standby until another is added.
  active_ = std::move(standby_);
}

void Switch::switchOver() {
  failActive();
  active_->beginTakeOver();
  active_->finishTakeOver();
}

void Switch::replicateFrom(Supervisor const& writer) {
  // Rows that the standby itself writes are ignored, so it does not follow its own store.
  if (standby_ && &writer == active_.get()) {
    standby_->follow(writer.store);
  }
}

bool Switch::readOne() {
  // The standby's engine is read only when the active one has nothing.
  return active_->engine.readOne() || (standby_ && standby_->engine.readOne());
}

Switch::Session Switch::session() const {
  // Means the first request or, without requests, the first tunnel. With neither, at() throws.
  return session(config.requests.empty() ? config.tunnels.at(0).request.peer
                                         : config.requests.front().peer);
}

Switch::Session Switch::session(Bfd::Peer const& peer) const {
  return active_->statusPeer()->peerStatus(peer);
}

std::vector<Switch::Session> Switch::sessions() const {
  std::vector<Session> all;
  for (auto const& entry : active_->statusPeer()->peerStatus()) {
    all.emplace_back(entry.second);
  }
  return all;
}

// Every request and tunnel needs a session, and every session must be up, including those that no
// request names. Without requests and sessions the answer is true.
bool Switch::allUp() const {
  auto const hasSession = [&](auto const& request) { return bool(session(request.peer)); };
  return std::ranges::all_of(config.requests, hasSession) &&
         std::ranges::all_of(config.tunnels, hasSession, &Vigild::Config::Tunnel::request) &&
         std::ranges::all_of(
             sessions(), [](Session const& one) { return one->status() == Bfd::OperState::up; });
}

std::size_t Switch::flaps() const {
  // Counts each departure from up, including a session that was removed while up.
  return std::ranges::count(transitions, State(Bfd::OperState::up), &Transition::from);
}

void Switch::noteState(Bfd::Peer const& peer, State state) {
  auto const known = states_.find(peer);
  State const before = known != states_.end() ? State(known->second) : std::nullopt;
  // A state that is already known adds no transition, so the same state may be noted repeatedly.
  // No value stands for no session: a first sighting has no state before, and a removal none
  // after, with a default diagnostic and discriminators of 0.
  if (before != state) {
    Session const now = state ? session(peer) : nullptr;
    transitions.push_back({timeNow(), peer, before, state,
                           now ? now->localDiag() : Bfd::BfdDiagnostics{},
                           now ? U32(now->localDisc()) : 0, now ? now->lastMyDisc().value() : 0});
  }
  if (state) {
    states_[peer] = *state;
  } else {
    states_.erase(peer);
  }
}

// After a take-over, the published state is what the standby had been told.
void Switch::noteStates() {
  // The loop runs over a copy because noteState() erases from states_. Sessions that have vanished
  // are noted first, then the present ones, of which only those that differ add a transition.
  for (auto const& entry : std::map(states_)) {
    if (!session(entry.first)) {
      noteState(entry.first, std::nullopt);
    }
  }
  for (Session const& one : sessions()) {
    noteState(one->peer(), one->status());
  }
}

} // namespace Testing
