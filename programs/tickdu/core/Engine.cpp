/*
 * Takes netlink requests from agents and the host, passes them to the transmitter, detector and
 * reporter, and drives their timers. `request` splits a datagram into messages and `handle` routes
 * each; an outcome is an errno to answer with now, or empty when the answer comes later. Syncs are
 * queued for `run`; host requests that the engine cannot settle itself wait for `takeHostRequest`
 * and then `answer`. Entries carry the epoch in which they were last set, and a sweep erases older
 * ones.
 */
#include "tickdu/core/Engine.h"

#include <cerrno>
#include <cstring>

namespace Tickdu {
namespace {

using namespace Vigil;
namespace Control = Pelix::EngineControl;

// Relies on `attach` and `getCounters` being the lowest and highest host types; anything outside
// goes to `handleAgentRequest`.
bool isHostRequest(U16 type) {
  return type >= static_cast<U16>(Control::Type::attach) &&
         type <= static_cast<U16>(Control::Type::getCounters);
}

// Refuses a message that is too short for its body. An action that gives no outcome succeeds.
template <class Body>
std::optional<int> with(Pelix::NetlinkMessage const& message, auto const& action) {
  auto const* body = bodyOf<Body>(message);
  if (!body) {
    return EINVAL;
  }
  if constexpr (std::is_void_v<decltype(action(*body))>) {
    action(*body);
    return 0;
  } else {
    return action(*body);
  }
}

} // namespace

Engine::Engine(Environment& environment, U64 seed)
    : reporter_(environment, counters_), transmitter_(environment, counters_, seed),
      detector_(transmitter_, reporter_, counters_),
      receiver_(environment, transmitter_, detector_, reporter_, counters_) {}

void Engine::request(ChannelId channel, Port port, Bytes datagram, Time now) {
  auto rest = datagram;
  for (auto const& message : Pelix::NetlinkMessages(datagram)) {
    handle({channel, port, message.header()}, message, now);
    // Tracks how far the walk got. A message of 21 bytes takes up 24, but the last may come
    // without its padding.
    rest = rest.subspan(std::min<std::size_t>(NLMSG_ALIGN(message.bytes().size()), rest.size()));
  }
  // What is left holds a header that the walk did not accept, so its sender can be told. A shorter
  // scrap has no header to answer.
  if (rest.size() >= sizeof(nlmsghdr)) {
    Requester requester{channel, port};
    std::memcpy(&requester.header, rest.data(), sizeof(nlmsghdr));
    conclude(requester, EINVAL);
  } else if (!rest.empty()) {
    noteRefusedDatagram();
  }
}

void Engine::handle(Requester const& requester, Message const& message, Time now) {
  bool const fromHost = isHostRequest(message.type());
  auto const outcome = fromHost ? handleHostRequest(requester, message)
                                : handleAgentRequest(requester, message, now);
  if (outcome) {
    conclude(requester, *outcome);
  }
  // A sync looks after the agent's socket itself: the one that marks may be about to close.
  if (!fromHost && outcome == 0 && message.type() != BfdMsgChannelSync::nlType &&
      message.type() != BfdMsgSessionFailure::nlType) {
    // A refused or deferred request does not get here, so neither changes the agent's port at this
    // point.
    reporter_.agentIs(requester.channel, requester.port);
  }
}

Engine::Outcome Engine::handleAgentRequest(Requester const& requester, Message const& message,
                                           Time now) {
  auto const channel = requester.channel;
  switch (message.type()) {
  case BfdMsgTxSetPacket::nlType:
    return with<BfdMsgTxSetPacket>(
        message, [&](auto const& body) { return transmitter_.set(channel, epoch_, body, now); });
  case BfdMsgTxDeletePacket::nlType:
    return with<BfdMsgTxDeletePacket>(
        message, [&](auto const& body) { transmitter_.erase(body.discriminator()); });
  case BfdMsgRxSetSession::nlType:
    return with<BfdMsgRxSetSession>(
        message, [&](auto const& body) { return detector_.set(channel, epoch_, body, now); });
  case BfdMsgRxDeleteSession::nlType:
    return with<BfdMsgRxDeleteSession>(message, [&](auto const& body) {
      // Without its timer the engine no longer follows the neighbour.
      detector_.erase(body.discriminator());
      transmitter_.require(body.discriminator(), {});
    });
  case BfdMsgGetStats::nlType:
    return with<BfdMsgGetStats>(
        message, [&](auto const& body) { sendStats(requester, body.discriminator()); });
  case BfdMsgChannelSync::nlType:
    return with<BfdMsgChannelSync>(
        message, [&](auto const& body) { return handleSync(requester, body.flags()); });
  case BfdMsgTxPathReady::nlType:
    return with<BfdMsgTxPathReady>(message, [&](auto const&) { transmitter_.open(now); });
  case BfdMsgSetDebugLevel::nlType: // the engine has counters, and no traces
    return with<BfdMsgSetDebugLevel>(message, [](auto const&) {});
  case BfdMsgSessionFailure::nlType: // an aggregate's notice, meant for other listeners
    return 0;
  default:
    return EOPNOTSUPP;
  }
}

Engine::Outcome Engine::handleSync(Requester const& requester, U32 flags) {
  constexpr auto mark = BfdMsgChannelSync::markFlag;
  constexpr auto sweep = BfdMsgChannelSync::sweepFlag;
  if ((flags & ~(mark | sweep)) != 0) {
    return EINVAL;
  }
  // With the epoch at 4, a mark makes it 5; entries set again carry 5, and a sweep then erases
  // those still at 4. Both flags at once erase what was set before this message and not since.
  if ((flags & mark) != 0) {
    ++epoch_;
  }
  if (flags == mark) {
    return 0;
  }
  reporter_.agentIs(requester.channel, requester.port);
  // The epoch is taken now, so a mark that arrives before `run` does not widen this sweep.
  syncs_.push_back({flags == 0 ? Sync::Kind::replay : Sync::Kind::sweep, requester, epoch_});
  return std::nullopt;
}

void Engine::sendStats(Requester const& requester, U32 disc) {
  reporter_.reply(requester, BfdMsgTxStats::nlType, {Pelix::bytesOf(transmitter_.stats(disc))});
  reporter_.reply(requester, BfdMsgRxStats::nlType, {Pelix::bytesOf(detector_.stats(disc))});
}

Engine::Outcome Engine::handleHostRequest(Requester const& requester, Message const& message) {
  Control::Request request;
  // The whole message, header included, is copied into `request`, so the size must match exactly.
  if (requester.channel != defaultChannel || message.bytes().size() != sizeof request) {
    return EINVAL;
  }
  std::memcpy(&request, message.bytes().data(), sizeof request);
  if (request.name.back() != '\0') {
    return EINVAL;
  }
  switch (Control::Type{message.type()}) {
  case Control::Type::getCounters:
    reporter_.reply(requester, moduleStatsNlType, {Pelix::bytesOf(counters())});
    return 0;
  case Control::Type::clear:
    // The greatest epoch makes the sweep erase entries of whatever epoch and channel.
    syncs_.push_back({Sync::Kind::sweep, requester, std::numeric_limits<Epoch>::max()});
    return std::nullopt;
  default:
    hostRequests_.push_back({requester.port, request});
    return std::nullopt;
  }
}

std::optional<Engine::HostRequest> Engine::takeHostRequest() {
  if (hostRequests_.empty()) {
    return std::nullopt;
  }
  auto const first = hostRequests_.front();
  hostRequests_.pop_front();
  return first;
}

void Engine::answer(HostRequest const& hostRequest, int error) {
  // Host requests are accepted on the default channel alone, so the channel need not be kept; the
  // saved header ties the answer to its request.
  conclude({defaultChannel, hostRequest.port, hostRequest.request.header}, error);
}

void Engine::conclude(Requester const& requester, int error) {
  if (error != 0) {
    ++counters_.requestsRefused;
  }
  // An error is always answered, a success only if NLM_F_ACK asked for it.
  if (error != 0 || (requester.header.nlmsg_flags & NLM_F_ACK) != 0) {
    reporter_.acknowledge(requester, error);
  }
}

void Engine::eraseIf(auto const& doomed) {
  transmitter_.eraseIf(doomed);
  detector_.eraseIf(doomed);
}

void Engine::perform(Sync const& sync) {
  if (sync.kind == Sync::Kind::sweep) {
    eraseIf([&](Entry const& entry) { return entry.epoch < sync.epoch; });
    // An agent's sweep and the host's `clear` share this path, and the header's type tells them
    // apart.
    if (sync.requester.header.nlmsg_type == U16(Control::Type::clear)) {
      transmitter_.close();
    }
    conclude(sync.requester, 0);
    return;
  }
  // A session must learn that its timer expired before its TX packet lets it speak again. It
  // re-confirms its entries between two datagrams, and the acknowledgement starts the sweep.
  detector_.replay(sync.requester);
  transmitter_.replay(sync.requester, reporter_);
  reporter_.endDatagram(sync.requester);
  conclude(sync.requester, 0);
  reporter_.endDatagram(sync.requester);
  detector_.retell(sync.requester);
}

void Engine::run(Time now) {
  // Comes before the transmitter, since an expiry latches TX packets and the transmitter then runs
  // with them in the same turn.
  detector_.run(now);
  transmitter_.run(now);
  for (auto const& sync : std::exchange(syncs_, {})) {
    perform(sync);
  }
  reporter_.flush(now);
}

// A waiting sync makes the engine due at once, by a time of zero; otherwise the earliest of the
// three parts decides.
Time Engine::nextRun() const {
  return syncs_.empty()
             ? std::min({detector_.nextRun(), transmitter_.nextRun(), reporter_.nextFlush()})
             : Time{};
}

void Engine::detach(ChannelId channel) {
  eraseIf([&](Entry const& entry) { return entry.channel == channel; });
  // A sync left in the queue would later reply to a channel that the reporter has been told to
  // forget.
  std::erase_if(syncs_, [&](Sync const& sync) { return sync.requester.channel == channel; });
  receiver_.forget(channel);
  reporter_.forget(channel);
}

void Engine::noteOverrun(Time now) {
  ++counters_.receiveOverruns;
  // With silence since 10.0 s and a detection time of 0.9 s, an overrun at 10.5 s lets the
  // detector move the deadline from 10.9 s to 11.4 s, once in that silence.
  detector_.noteOverrun(now);
}

Counters const& Engine::counters() {
  // These two are table sizes, not running counts, so they are filled in when asked for.
  counters_.txPackets = transmitter_.size();
  counters_.rxSessions = detector_.size();
  return counters_;
}

} // namespace Tickdu
