/*
 * Turns what the namespaces receive into arrivals for the engine, and takes its departures and
 * datagrams to the right namespace. Host requests change namespaces_ and aggregates_ one at a
 * time. Those that may open or close a namespace become a job on another thread, and no further
 * request is taken until finishJob has answered it, so serveHost must be called again while a job
 * is under way. Both maps are touched only outside the job, which owns the namespaces it closes.
 */
#include "tickdu/Switch.h"

#include "engine/BfdPkt.h"

namespace Tickdu {
namespace {

using Pelix::EngineControl::Type;

// Empty, which no namespace is called, if it is too long.
Pelix::NamespaceName nameIn(Engine::HostRequest const& hostRequest) {
  return Pelix::NamespaceName::parse(hostRequest.request.name.data())
      .value_or(Pelix::NamespaceName());
}

bool isAddressOf(Link const* link, Arrival const& arrival) {
  return link && link->address == Pelix::overlay<Pelix::EthHdr>(arrival.frame)->dst();
}

} // namespace

// The default namespace is opened at once, and replace never closes it, so a lookup of
// defaultChannel finds it from here on.
Switch::Switch() {
  namespaces_[defaultChannel] =
      Namespace::open(Pelix::NamespaceName::defaultNamespace(), defaultChannel);
}

std::optional<Arrival> Switch::arrivalOf(Namespace const& space,
                                         ReceiveRing::Frame const& frame) const {
  auto const* ethernet = Pelix::overlay<Pelix::EthHdr>(frame.bytes);
  auto const* link = space.topology.link(frame.ifIndex);
  // An aggregate, or the link that stands for it in another namespace, shows a frame that its
  // member port has already brought, so the frame is dropped here to count once.
  if (!ethernet || (link && link->isAggregate()) ||
      standsForAggregate(space.channel, frame.ifIndex) || space.isLeftToPort(frame)) {
    return std::nullopt;
  }
  Arrival const arrival{space.channel,     frame.ifIndex, 0,
                        Framing::ethernet, frame.bytes,   frame.checksumOffloaded};
  // This is not the last word for a member port: onMember also accepts the MAC address of the
  // aggregate or of what lies above it.
  bool const accepted = frame.forThisLink || ethernet->dst() == Vigil::ethAddrRfc7130;
  auto const* master = link && link->master != 0 ? space.topology.link(link->master) : nullptr;
  if (master && master->isAggregate()) {
    return onMember(space, *link, arrival, accepted);
  }
  return accepted ? std::optional(arrival) : std::nullopt;
}

// The stack has checked the UDP checksum, and has not kept it.
std::optional<Arrival> Switch::arrivalOf(Namespace const& space,
                                         ControlPort::Packet const& packet) const {
  if (!space.portServes(packet.ifIndex) || standsForAggregate(space.channel, packet.ifIndex)) {
    return std::nullopt;
  }
  return Arrival{space.channel, packet.ifIndex, 0, Framing::ip, packet.bytes, true};
}

// A port also sees what is only bridged through it.
std::optional<Arrival> Switch::onMember(Namespace const& space, Link const& port, Arrival arrival,
                                        bool accepted) const {
  auto const* master = space.topology.link(port.master);
  // A frame from port 3 of aggregate 7 gets memberIfIndex 3 and ifIndex 7. If aggregates_ maps 7
  // to link 12 of channel 2, it then goes to that channel with ifIndex 12, and memberIfIndex stays
  // 3.
  arrival.memberIfIndex = std::exchange(arrival.ifIndex, port.master);
  accepted = accepted || isAddressOf(master, arrival);
  if (auto const found = aggregates_.find(port.master);
      space.channel == defaultChannel && found != aggregates_.end()) {
    arrival.channel = found->second.channel;
    arrival.ifIndex = found->second.ifIndex;
    // The channel is there: setAggregate stores only one that is served, and replace drops the
    // entries of the namespaces it closes.
    auto const& vrf = *namespaces_.at(arrival.channel);
    accepted = accepted || isAddressOf(vrf.topology.link(arrival.ifIndex), arrival);
  } else if (!accepted && isAddressOf(space.topology.link(master->master), arrival)) {
    arrival.ifIndex = master->master; // a bond that is the port of a bridge
    accepted = true;
  }
  return accepted ? std::optional(arrival) : std::nullopt;
}

bool Switch::standsForAggregate(ChannelId channel, U32 ifIndex) const {
  return channel != defaultChannel && std::ranges::any_of(aggregates_, [&](auto const& item) {
           return item.second.channel == channel && item.second.ifIndex == ifIndex;
         });
}

void Switch::serveHost(Engine& engine) {
  // A wait of zero only asks whether the job is done, so the engine's loop is not held up.
  if (job_ && job_->opened.wait_for(Duration::zero()) == std::future_status::ready) {
    finishJob(engine);
  }
  // While a job is under way, requests stay with the engine. The condition is checked again after
  // each begin, so the loop ends as soon as one starts a job.
  while (auto const hostRequest = job_ ? std::nullopt : engine.takeHostRequest()) {
    begin(engine, *hostRequest);
  }
}

// Closes the namespaces that doomed picks and then opens toOpen, if given. doomed is called only
// before this returns, so it may capture by reference; the work outlives the call and owns all it
// uses.
void Switch::replace(Engine& engine, Engine::HostRequest const& hostRequest, auto const& doomed,
                     std::optional<Pelix::NamespaceName> toOpen) {
  Namespaces closing;
  for (auto item = namespaces_.begin(); item != namespaces_.end();) {
    // Stepping on first keeps item valid, since extract invalidates only the iterator to what it
    // takes out.
    auto const current = item++;
    if (current->first != defaultChannel && doomed(*current->second)) {
      // The engine must let go of the channel before it leaves the map, because transmit, deliver
      // and isLocalAddress look it up with at, which throws if it is missing.
      engine.detach(current->first);
      closing.insert(namespaces_.extract(current));
    }
  }
  // This has to come before closing is moved into the work below.
  std::erase_if(aggregates_, [&](auto const& item) { return closing.count(item.second.channel); });
  auto work = [closing = std::move(closing), toOpen, channel = ++lastChannel_]() mutable {
    // The old namespaces go first, so that one with the same name is gone before its successor is
    // opened.
    closing.clear();
    return toOpen ? Namespace::open(*toOpen, channel) : nullptr;
  };
  // An exception in the work is kept in the future until finishJob asks for the result. The
  // destructor of a future from std::async waits, so destroying the Switch waits for a running
  // job.
  job_ = {hostRequest, std::async(std::launch::async, std::move(work))};
}

void Switch::begin(Engine& engine, Engine::HostRequest const& hostRequest) {
  auto const host = hostRequest.port;
  switch (Type{hostRequest.request.header.nlmsg_type}) {
  case Type::attach:
    attach(engine, hostRequest);
    break;
  case Type::detach:
    replace(engine, hostRequest,
            [name = nameIn(hostRequest)](Namespace const& space) { return space.name == name; });
    break;
  case Type::prune:
    // What this host has not attached or declared itself goes. If port 10 attached two namespaces
    // and port 20 has since attached one of them again, a prune from port 20 keeps that one and
    // closes the other.
    std::erase_if(aggregates_, [&](auto const& item) { return item.second.declaredBy != host; });
    replace(engine, hostRequest, [&](Namespace const& space) { return space.attachedBy != host; });
    break;
  default:
    engine.answer(hostRequest, setAggregate(hostRequest));
  }
}

void Switch::attach(Engine& engine, Engine::HostRequest const& hostRequest) {
  auto const name = nameIn(hostRequest);
  auto* served = find(name);
  if (!Pelix::isSafeName(name.stringValue())) {
    engine.answer(hostRequest, EINVAL);
  } else if (served && served->stillHasItsName()) {
    // Attaching again only changes the owner, which saves the namespace from this host's next
    // prune.
    served->attachedBy = hostRequest.port;
    engine.answer(hostRequest, 0);
  } else {
    // If the name is not served, served is null and nothing is closed. If the name has passed to
    // another namespace, the old one is closed and the new one opened in the same job.
    replace(
        engine, hostRequest, [&](Namespace const& space) { return &space == served; }, name);
  }
}

// An ifIndex of 0 withdraws the aggregate, and succeeds even if there was none. Otherwise a new
// declaration replaces the earlier one for the same masterIfIndex.
int Switch::setAggregate(Engine::HostRequest const& hostRequest) {
  auto const& request = hostRequest.request;
  if (request.ifIndex == 0) {
    aggregates_.erase(request.masterIfIndex);
    return 0;
  }
  auto const* space = find(nameIn(hostRequest));
  if (!space) {
    return ENOENT;
  }
  aggregates_[request.masterIfIndex] = {space->channel, request.ifIndex, hostRequest.port};
  return 0;
}

// A namespace that is being opened is not served yet: the host waits for the answer to its
// request before it tells the agent of it.
void Switch::admit(Door::Visitor visitor) {
  // The number is noted now because visitor is moved from before the answer goes out.
  int const lifeline = visitor.lifeline.get();
  auto const served = std::ranges::find_if(
      namespaces_, [&](auto const& item) { return item.second->identity() == visitor.netNs; });
  if (served == namespaces_.end()) {
    Door::answer(lifeline, ENOENT);
    return;
  }
  try {
    served->second->controls.emplace_back(std::move(visitor));
  } catch (std::system_error const& error) {
    Door::answer(lifeline, error.code().value());
    return;
  }
  Door::answer(lifeline, 0);
}

// Emptying job_ first lets serveHost take the next request. The future holds null if nothing was
// to be opened, and the answer is then 0; a system_error from the job becomes its error code.
void Switch::finishJob(Engine& engine) {
  auto job = *std::exchange(job_, std::nullopt);
  int result = 0;
  try {
    if (auto space = job.opened.get()) {
      space->attachedBy = job.request.port;
      namespaces_.emplace(space->channel, std::move(space));
    }
  } catch (std::system_error const& error) {
    result = error.code().value();
  }
  engine.answer(job.request, result);
}

Namespace* Switch::find(Pelix::NamespaceName const& name) const {
  auto const found = std::ranges::find_if(
      namespaces_, [&](auto const& item) { return item.second->name == name; });
  return found == namespaces_.end() ? nullptr : found->second.get();
}

void Switch::transmit(std::span<Departure> departures) {
  for (auto& departure : departures) {
    namespaces_.at(departure.channel)->sender.add(departure);
  }
  // Flushing only after all are added lets each namespace send in batches. With three departures
  // on one channel, the first flush sends them all and the other two find an empty queue.
  for (auto const& departure : departures) {
    namespaces_.at(departure.channel)->sender.flush();
  }
}

Delivery Switch::deliver(ChannelId channel, Port port, Bytes datagram) {
  auto& controls = namespaces_.at(channel)->controls;
  auto const peer = std::ranges::find(controls, port, &ControlSocket::port);
  return peer == controls.end() ? Delivery::socketGone : peer->send(datagram);
}

bool Switch::isLocalAddress(ChannelId channel, Pelix::IpGenAddr const& address) const {
  return namespaces_.at(channel)->topology.isLocal(address);
}

} // namespace Tickdu
