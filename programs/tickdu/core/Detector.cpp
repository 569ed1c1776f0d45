#include "tickdu/core/Detector.h"

#include <cerrno>
#include <cstring>

namespace Tickdu {
namespace {

using Vigil::BfdMsgRxSetSession;
using FailureMessage = decltype(RxSession::failure);

// We return the embedded message as it is, and one of any other type would stop the agent.
bool isWellFormed(BfdMsgRxSetSession const& request) {
  auto const trailer = Vigil::trailerOf(request);
  auto const failure = Pelix::NetlinkMessage::parse(trailer);
  return request.discriminator() != 0 &&
         request.type() <= Vigil::BfdRxSessionType::rxSessionMultihop &&
         (!request.timerActive() || (request.period() != 0 && request.multiplier() != 0)) &&
         trailer.size() == sizeof(FailureMessage) && failure &&
         failure->bytes().size() == trailer.size() &&
         failure->type() == Vigil::BfdMsgSessionFailure::nlType;
}

// The agent's time is the neighbour's Detect Mult times the agreed interval (RFC 5880 6.8.4), and
// the set says which Detect Mult it was. One raised since, which no agent may have read yet, lets
// the neighbour wait that much longer before it sends again, so the time grows by as much. A
// lowered one waits for the agent: no neighbour is timed out sooner than the agent asked.
Time deadlineOf(RxSession const& session) {
  auto const asked =
      std::chrono::microseconds(session.request.period()) * session.request.multiplier();
  auto const madeFrom = session.request.remoteMultiplier();
  bool const raised = madeFrom != 0 && session.heardMult > madeFrom;
  return session.silentSince + (raised ? asked * session.heardMult / madeFrom : asked);
}

// A live session's timer fires on a tick, when we are awake anyway. Only one that is still silent
// by then is worth waking up for at its exact deadline.
void armFor(RxSession& session, Time deadline, Time now) {
  auto const tickBefore = deadline / tick * tick;
  session.arm(tickBefore > now ? tickBefore : deadline);
}

} // namespace

int Detector::set(ChannelId channel, Epoch epoch, BfdMsgRxSetSession const& request, Time now) {
  if (!isWellFormed(request)) {
    return EINVAL;
  }
  auto [found, made] = sessions_.try_emplace(request.discriminator(), timers_);
  auto& session = found->second;
  bool const counting = !made && session.request.timerActive();
  Time const oldDeadline = counting ? deadlineOf(session) : Time::max();
  session.channel = channel;
  session.epoch = epoch;
  session.request = request;
  std::memcpy(&session.failure, Vigil::trailerOf(request).data(), sizeof session.failure);
  session.lastReported.reset();
  // The neighbour's last packet may be older than a detection time that has just been shortened:
  // that time runs from now, but never beyond the old deadline. A time that is kept or made longer
  // goes on counting the silence, or a neighbour that has gone quiet would be found out only once
  // the agent stopped setting its timer.
  Time const fromNow = now + (deadlineOf(session) - session.silentSince);
  if (counting) {
    session.silentSince += std::max(Time{}, std::min(oldDeadline, fromNow) - deadlineOf(session));
  } else {
    session.silentSince = now;
    session.lastPacket.clear(); // what it heard before came before a Down, or before the session
  }
  session.excused = false;
  if (request.timerActive()) {
    armFor(session, deadlineOf(session), now);
  } else {
    session.disarm();
  }
  return 0;
}

void Detector::refresh(RxSession& session, Time arrivedAt) {
  if (session.lastReceived != never) {
    session.period.add(arrivedAt - session.lastReceived);
  }
  session.lastReceived = arrivedAt;
  ++session.received;
  session.silentSince = std::max(session.silentSince, arrivedAt);
  session.excused = false;
}

void Detector::run(Time now) {
  if (now < heldUntil_) {
    return;
  }
  while (auto* timer = timers_.firstDue(now)) {
    examine(static_cast<RxSession&>(*timer), now);
  }
}

void Detector::examine(RxSession& session, Time now) {
  // Its packets may be among those that we lost. But only once, or a flood would hide a dead link.
  if (deadlineOf(session) <= now && lastOverrun_ > session.silentSince && !session.excused) {
    session.silentSince = lastOverrun_;
    session.excused = true;
  }
  if (auto const deadline = deadlineOf(session); deadline > now) {
    armFor(session, deadline, now);
  } else {
    expire(session, now);
  }
}

void Detector::expire(RxSession& session, Time now) {
  session.disarm();
  session.request.timerActiveIs(false);
  session.lastReported.reset();
  session.lastPacket.clear();
  session.lastChange = now;
  ++session.timeouts;
  ++counters_.expiries;
  // A neighbour that said AdminDown and then fell silent went down on purpose: that is no failure
  // of the path, for us or for whoever hears of it, even when our agent was away to see it said.
  auto diagnostic = session.request.latchDiagnostic();
  if (session.heardAdminDown) {
    diagnostic = Bfd::BfdDiagnostics::neighborSignaledSessionDown;
    session.failure.body.diagnosticIs(diagnostic);
  }
  for (auto const disc : session.request.latchTxPackets()) {
    transmitter_.latch(disc, diagnostic, now);
  }
  reporter_.report(session.channel, Bound::essential, session.failure.header,
                   {Pelix::bytesOf(session.failure.body)});
}

RxSession* Detector::find(U32 disc) {
  auto const found = sessions_.find(disc);
  return found == sessions_.end() ? nullptr : &found->second;
}

Vigil::BfdMsgRxStats Detector::stats(U32 disc) {
  Vigil::BfdMsgRxStats stats;
  stats.headerIs(disc);
  if (auto const* session = find(disc)) {
    auto const lastReceived = session->received != 0 ? session->lastReceived : Time{};
    stats.minPeriodIs(session->period.least());
    stats.avgPeriodIs(session->period.mean());
    stats.maxPeriodIs(session->period.greatest());
    stats.lastRxTimeSecIs(secondsOf(lastReceived));
    stats.lastRxTimeNsecIs(nanosecondsOf(lastReceived));
    stats.lastStateChangeSecIs(secondsOf(session->lastChange));
    stats.lastStateChangeNsecIs(nanosecondsOf(session->lastChange));
    stats.numReceivedIs(session->received);
    stats.numPassupIs(session->passedUp);
    stats.packetAllocFailIs(session->reportsLost);
    stats.numTimeoutIs(session->timeouts);
  }
  return stats;
}

// Whoever asks for a replay has missed something, so each session's next packet goes up too. What
// it may have missed is a neighbour's AdminDown, after which no packet may come: the failure then
// says 3, as it will when the timer runs out. A standby's entries have no running timer, and an
// AdminDown heard while it takes over reaches only its mirror, which cannot act on it.
void Detector::replay(Requester const& requester) {
  for (auto& [disc, session] : sessions_) {
    if (session.channel == requester.channel && disc != Vigil::oobDiscriminator) {
      session.lastReported.reset();
      auto failure = session.failure;
      if (session.heardAdminDown) {
        failure.body.diagnosticIs(Bfd::BfdDiagnostics::neighborSignaledSessionDown);
      }
      reporter_.reply(requester, BfdMsgRxSetSession::nlType,
                      {Pelix::bytesOf(session.request), Pelix::bytesOf(failure)});
    }
  }
}

// The agent that asks may never have heard the neighbour's last packet, and the neighbour may say
// nothing more: a new Detect Mult or a slower pace would then reach no agent, and the timer would
// run by what the last agent made of the packets before. So each running timer's last packet goes
// up again, after the acknowledgement, to a session that has resumed: to it, a packet that it has
// heard already is one more of the same.
void Detector::retell(Requester const& requester) {
  for (auto& [disc, session] : sessions_) {
    if (session.channel == requester.channel && disc != Vigil::oobDiscriminator &&
        session.request.timerActive() && !session.lastPacket.empty()) {
      bool const queued = reporter_.report(requester, Bound::sessionPacket,
                                           {.nlmsg_type = tickd_msg_rx_packet_change::nlType},
                                           {session.lastPacket});
      ++(queued ? session.passedUp : session.reportsLost);
    }
  }
}

} // namespace Tickdu
