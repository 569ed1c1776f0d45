/*
 * Lays out the links and their addresses first, then derives from them the conversations that the
 * lookups search. A conversation points into `links`, a deque, because growth at its end leaves
 * earlier elements where they are. Building the network requests no session: `request` writes to
 * one side's configuration, and `requesters` reads the apps back from there, so no second record
 * has to be kept in step.
 */
#include "sim/Network.h"

#include "support/Parsed.h"

namespace Sim {

Network::Network(U64 seed) : SwitchPair(seed) {
  // This must stay the first link, since tunnel conversations take `links.front()`.
  links.push_back({"eth1", "default", {{"eth1", &wire}}});
  // The same addresses as eth1, in another VRF.
  addLinkLocalAddresses(plainLink("eth2", 0, "red"));
  plainLink("eth3", 3, "default");
  aggregate("po1", 4, Bfd::PerlinkMode::perLink, "default");
  addLinkLocalAddresses(aggregate("po2", 5, Bfd::PerlinkMode::rfc7130, "red"));
  // Runs only once every address is in place, for `converseOn` reads the devices' addresses as
  // they are now.
  for (Link const& link : links) {
    converseOn(link);
  }
  converseThroughTunnel("192.168.0.", "10.0.0.");
  converseThroughTunnel("fd99::", "10.0.0.");
  converseThroughTunnel("192.168.1.", "fd00::");
  for (Side const side : bothSides) {
    (*this)[side].addVrf("blue");
    (*this)[side].recordingFrames = false;
    (*this)[side].engine().recording = false;
  }
}

Link const& Network::plainLink(std::string const& name, int subnet, std::string const& vrf) {
  return links.emplace_back(Link{name, vrf, {{name, &addLink(name, subnet, vrf)}}});
}

Link const& Network::aggregate(std::string const& name, int subnet, Bfd::PerlinkMode mode,
                               std::string const& vrf) {
  // "po1" gets ports "po1a" and "po1b"; `conversationOf` relies on a port's name beginning with
  // its link's.
  std::vector<std::string> const ports{name + "a", name + "b"};
  auto const wires = addAggregate(name, subnet, mode, ports, vrf);
  return links.emplace_back(Link{name, vrf, {{ports[0], wires[0]}, {ports[1], wires[1]}}});
}

void Network::addLinkLocalAddresses(Link const& link) {
  left.addAddress(link.name, "fe80::1/64");
  right.addAddress(link.name, "fe80::2/64");
  introduce(left, right, link.name);
}

void Network::converseOn(Link const& link) {
  auto const& ours = left.device(link.name).addresses;
  auto const& theirs = right.device(link.name).addresses;
  // Pairs addresses by position, so both ends need equally many, in matching order. On eth2 the
  // link-local pair, added last, makes fe80::2 the left's peer and fe80::1 the right's.
  for (std::size_t i = 0; i < ours.size(); ++i) {
    conversations.push_back({&link,
                             {left.peer(theirs[i].address().stringValue(), link.name),
                              right.peer(ours[i].address().stringValue(), link.name)}});
  }
}

void Network::converseThroughTunnel(std::string const& innerPrefix,
                                    std::string const& outerPrefix) {
  auto const peer = [&](char const* host) {
    return Bfd::Peer{Testing::parsed<Pelix::IpGenAddr>(innerPrefix + host),
                     L3::VrfName::defaultVrf(),
                     {},
                     Bfd::SessionType::vxlan};
  };
  conversations.push_back(
      {&links.front(), {peer("2"), peer("1")}, {outerPrefix + "1", outerPrefix + "2"}});
}

Conversation const& Network::conversationOf(Side side, Bfd::Peer const& peer) const {
  auto const found = std::ranges::find_if(conversations, [&](Conversation const& conversation) {
    Bfd::Peer const& known = conversation.peer[side];
    // A member on "po1b" belongs to the conversation on "po1" with the same address. No link's
    // name may therefore begin with another's.
    bool const onItsLink = peer.intf.stringValue().starts_with(conversation.link->name);
    return known == peer || (peer.isMember() && onItsLink && known.ip == peer.ip);
  });
  ZEM_ASSERT(found != conversations.end());
  return *found;
}

std::vector<std::string> Network::requesters(Side side, Conversation const& conversation) const {
  std::vector<std::string> apps;
  auto const note = [&](Vigild::Config::Request const& request) {
    if (request.peer == conversation.peer[side]) {
      apps.push_back(request.app.stringValue());
    }
  };
  std::ranges::for_each((*this)[side].config.requests, note);
  std::ranges::for_each((*this)[side].config.tunnels, note, &Vigild::Config::Tunnel::request);
  return apps;
}

void Network::request(Side side, Conversation const& conversation, std::string const& app) {
  Switch& requester = (*this)[side];
  if (conversation.tunnel()) {
    // The other side's peer address is this side's own inner address.
    requester.requestTunnel(conversation.peer[side].ip.stringValue(),
                            conversation.peer[1 - side].ip.stringValue(),
                            conversation.tunnelEnd[1 - side], conversation.tunnelEnd[side], app);
  } else {
    requester.config.requests.push_back({Zem::Symbol(app), conversation.peer[side]});
    requester.apply();
  }
}

Bfd::PerlinkMode Network::mode(Side side, Link const& link) const {
  return (*this)[side].settings(link.name).perLink;
}

} // namespace Sim
