// What an operator, or the kernel, changes on one switch.
#include "sim/Simulation.h"

namespace Sim {

// Half of the time another address of the subnet takes its place as the source.
void Simulation::removeAddress(Side side) {
  Link const& link = anyOf(network.links);
  Switch& here = network[side];
  if (inForce_.contains(link.name)) {
    return;
  }
  std::string const address = anyOf(here.device(link.name).addresses).stringValue();
  std::string substitute = address;
  substitute.insert(substitute.find('/'), "9");
  bool const substituted = oneIn(2);
  impose(
      link.name,
      fmt::format("{} loses {}{}", here.name(), address, substituted ? " to another" : ""),
      on(link),
      [&] {
        unframed_[side][&link] = {.perLinkOnly = false};
        if (substituted) {
          here.addAddress(link.name, substitute);
        }
        here.removeAddress(link.name, address);
      },
      [this, side, &here, &link, address, substitute] {
        here.addAddress(link.name, address);
        here.removeAddress(link.name, substitute);
        unframed_[side][&link].until = network.now();
      });
}

void Simulation::addForeignAddress(Side side) {
  Link const& link = anyOf(network.links);
  Switch& here = network[side];
  std::string const address = anyOf({"172.16.0.1/24", "fd77::1/64"});
  impose(
      link.name, here.name() + " also has " + address, nullptr,
      [&] { here.addAddress(link.name, address); },
      [&here, &link, address] { here.removeAddress(link.name, address); });
}

// Only per-link members cannot speak without one.
void Simulation::forgetNeighbours(Side side) {
  Link const& link = anyOf(network.links);
  Switch& here = network[side];
  auto const perLinkMembers = [&link](Causes::Fall const& fall) {
    return fall.conversation.link == &link && link.aggregate();
  };
  impose(
      link.name, here.name() + " forgets its neighbours", perLinkMembers,
      [&] {
        unframed_[side][&link] = {.perLinkOnly = true};
        here.device(link.name).neighbours.clear();
        here.apply();
      },
      [this, side, &link] {
        Network::introduce(network.left, network.right, link.name);
        unframed_[side][&link].until = network.now();
      });
}

void Simulation::removeInterface(Side side) {
  Link const& link = anyOf(network.links);
  Switch& here = network[side];
  if (inForce_.contains(link.name)) {
    return;
  }
  impose(
      link.name, here.name() + " deletes it", on(link), [&] { here.removeInterface(link.name); },
      [&here, was = here.device(link.name)] { here.recreate(was); });
}

void Simulation::moveInterface(Side side) {
  Link const& link = anyOf(network.links);
  Switch& here = network[side];
  impose(
      link.name, here.name() + " moves it to another VRF", on(link),
      [&] { here.moveInterface(link.name, "blue"); },
      [&here, &link] { here.moveInterface(link.name, link.vrf); });
}

// It changes which link the neighbour's routed packets and echoes take.
void Simulation::removePort(Side side) {
  Link const& link = anyOf(network.links);
  Link::Cable const& cable = anyOf(link.cables);
  auto const masterIs = [&here = network[side], &cable](std::string const& master) {
    here.device(cable.device).master = master;
    here.apply();
  };
  if (link.aggregate()) {
    impose(
        cable.device, network[side].name() + " takes it out of its aggregate", over(link, cable),
        [&] { masterIs(""); }, [masterIs, &link] { masterIs(link.name); });
  }
}

void Simulation::removeVrf(Side side) {
  Switch& here = network[side];
  impose(
      "red", here.name() + " deletes the VRF", in("red"), [&] { here.removeVrf("red"); },
      [&here] { here.addVrf("red"); });
}

void Simulation::changeIntervals(Side side) {
  Switch& here = network[side];
  Bfd::BfdIntfConfig const intervals = anyIntervals();
  std::string where = anyOf(network.links).name;
  if (oneIn(2)) {
    here.settings(where).intervals = oneIn(4) ? std::nullopt : std::optional(intervals);
  } else {
    where = "all";
    here.config.global.intervals = intervals;
    here.config.global.slowTimer = anyOf<U16>({500, 1000});
    for (auto& tunnel : here.config.tunnels) {
      tunnel.intervals = intervals;
    }
  }
  announce(fmt::format("{} changes intervals on {}: {}", here.name(), where, intervals));
  for (Link const& link : network.links) {
    if (where == "all" || where == link.name) {
      settingsChanged_[&link] = network.now();
    }
  }
  here.apply();
}

void Simulation::toggleEcho(Side side) {
  Link const& link = anyOf(network.links);
  bool const on = !network[side].settings(link.name).echo;
  announce(fmt::format("{} echo on {}: {}", network[side].name(), link.name, on));
  settingsChanged_[&link] = network.now();
  if (!on) {
    echoEnded_[&link] = network.now();
  }
  network[side].echoIs(link.name, on);
}

void Simulation::changeMode(Side side) {
  using enum Bfd::PerlinkMode;
  Link const& link = anyOf(network.links);
  Bfd::PerlinkMode const mode = anyOf({none, perLink, rfc7130});
  auto const change = [this, &link, mode](Side which) {
    settingsChanged_[&link] = network.now();
    network[which].settings(link.name).perLink = mode;
    network[which].apply();
  };
  if (link.aggregate()) {
    impose(
        link.name + " modes differ", fmt::format("{} is {}", network[side].name(), mode), on(link),
        [&] { change(side); }, [change, side] { change(1 - side); });
  }
}

// The neighbour of a tunnel that cannot say AdminDown times it out: a detection time after the
// last packet by a timer that has run all along, or later by one that a new process or a takeover
// started afresh. So the first fall of each of its sessions is the withdrawal's.
void Simulation::withdrawnSilently(Side side, Conversation const& conversation) {
  if (silentlyWithdrawn_.contains(&conversation)) {
    return;
  }
  auto const fallen = std::make_shared<std::set<Bfd::Peer>>();
  silentlyWithdrawn_[&conversation] =
      &causes_.begin([&conversation, neighbour = 1 - side, fallen](Causes::Fall const& fall) {
        return &fall.conversation == &conversation && fall.side == neighbour &&
               fallen->insert(fall.peer).second;
      });
}

// Only the last application to withdraw ends the session.
void Simulation::toggleRequest(Side side) {
  Conversation const& conversation = anyOf(network.conversations);
  std::string const app =
      conversation.tunnel() ? anyOf({"vxlan", "vxlanTest"}) : anyOf({"bgp", "ospf"});
  auto const apps = network.requesters(side, conversation);
  bool const withdraws = std::ranges::count(apps, app) != 0;
  announce(fmt::format("{} {} {} {}", network[side].name(), app,
                       withdraws ? "withdraws" : "requests", conversation.peer[side]));
  if (!withdraws) {
    if (auto const silent = silentlyWithdrawn_.extract(&conversation)) {
      causes_.end(*silent.mapped());
    }
    // Only the side that withdrew can make the conversation again: a request on the other side
    // adds an application to a session that still hears the neighbour's AdminDown, or nothing.
    if (auto const found = withdrawals_.find(&conversation);
        found != withdrawals_.end() && found->second.first == side) {
      withdrawals_.erase(found);
    }
    network.request(side, conversation, app);
    return;
  }
  if (apps.size() == 1) {
    withdrawals_[&conversation] = {side, network[side].supervisor().running() ? network.now()
                                                                              : Time::max()};
    // A tunnel withdrawn while its agent is away comes back without its tunnel, so it cannot say
    // AdminDown.
    if (conversation.tunnel() && away(side)) {
      causes_.happens(only(conversation));
      withdrawnSilently(side, conversation);
    } else {
      causes_.happens(withdrawnOn(side, only(conversation)));
    }
  }
  network[side].withdraw(conversation.peer[side], app);
}

// The switch says AdminDown on every session, and its neighbours fall on hearing it. One that is
// admin down for less than an interval says it once, and then Down without the neighbour's
// discriminator, which the neighbour's Up session does not take. A neighbour whose one AdminDown
// was lost times the session out instead: a Down that is due, with the only diagnostic that it
// could know.
void Simulation::shutDown(Side side) {
  Switch& here = network[side];
  auto const heard = withdrawnOn(side, everything());
  auto const unheard = [this, side, from = network.now()](Causes::Fall const& fall) {
    auto const lost = adminDownLost_.find(fall.conversation.link);
    return fall.side != side && fall.diag == Bfd::BfdDiagnostics::controlDetectionTimeExpired &&
           lost != adminDownLost_.end() && lost->second >= from;
  };
  impose(
      here.name() + " admin", "down",
      [heard, unheard](Causes::Fall const& fall) { return heard(fall) || unheard(fall); },
      [&] {
        shutDowns_[side] = here.supervisor().running() ? network.now() : Time::max();
        here.adminDownIs(true);
      },
      [&here] { here.adminDownIs(false); });
}

void Simulation::applyAcl(Side side) {
  Switch& here = network[side];
  std::string const vrf = anyOf({"default", "red"});
  Acl::AclType const type = anyOf({Acl::AclType::ip, Acl::AclType::ipv6});
  Acl::Action const action = anyOf({Acl::Action::deny, Acl::Action::permit});
  auto const denied = [=](Causes::Fall const& fall) {
    return action == Acl::Action::deny && fall.conversation.link->vrf == vrf &&
           Acl::aclTypeOf(fall.peer.ip) == type;
  };
  impose(
      here.name() + " ACL", fmt::format("{} {} in {}", action, type, vrf), denied,
      [&] { here.aclIs(type, Acl::AccessList{{.action = action}}, vrf); },
      [&here, type, vrf] { here.aclIs(type, std::nullopt, vrf); });
}

} // namespace Sim
