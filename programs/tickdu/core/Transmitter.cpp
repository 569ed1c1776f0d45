#include "tickdu/core/Transmitter.h"

#include <cerrno>

#include "engine/BfdPkt.h"
#include "tickdu/core/Frame.h"
#include "tickdu/core/ScheduleWatch.h"

namespace Tickdu {
namespace {

using Vigil::BfdMsgTxSetPacket;
using Vigil::BfdTxJitterType;
using Vigil::BfdTxSessionType;

constexpr std::size_t batchSize = 64;
constexpr std::size_t largestFrame = 9216;

Framing framingOf(BfdMsgTxSetPacket const& request) {
  return request.type() == BfdTxSessionType::txSessionL2 ? Framing::ethernet : Framing::ip;
}

// No period is shorter than a tick: at real-time priority it would take the whole core. Nor is one
// shorter than the neighbour allows.
Duration periodOf(TxPacket const& packet) {
  return std::max<Duration>(
      {std::chrono::microseconds(packet.request.period()), packet.required, tick});
}

// A frame with no room for a control packet at its latch offset could not be turned Down on
// silence, and is not sent.
bool isWellFormed(BfdMsgTxSetPacket const& request) {
  auto const frame = Vigil::trailerOf(request);
  return request.discriminator() != 0 && request.type() <= BfdTxSessionType::txSessionL2 &&
         request.jitterType() <= BfdTxJitterType::txJitter75_90 &&
         request.latchState() <= Bfd::OperState::up && frame.size() <= largestFrame &&
         startsWithHeader(frame, framingOf(request)) &&
         Pelix::overlay<Vigil::BfdPkt>(frame, request.latchOffset());
}

// The Desired Min TX Interval that a frame tells the neighbour.
U32 desiredMinTxOf(Pelix::Bytes frame, std::size_t offset) {
  auto const* control = Pelix::overlay<Vigil::BfdPkt>(frame, offset);
  return control != nullptr ? control->minTxIntvU32() : 0;
}

void replaceFrame(TxPacket& packet, BfdMsgTxSetPacket const& request) {
  auto const frame = Vigil::trailerOf(request);
  auto const framing = framingOf(request);
  packet.request = request;
  packet.frame.assign(frame.begin(), frame.end());
  if (framing == Framing::ip) {
    completeIpHeader(packet.frame);
  }

  auto const layout = FrameLayout::parse(frame, framing).value_or(FrameLayout{});
  packet.source = layout.bfd.src;
  packet.destination = layout.bfd.dst;
  if (layout.tunnel) {
    packet.kind = TxPacket::Kind::tunnel;
  } else if (layout.bfd.dstPort == Vigil::bfdEchoPort) {
    packet.kind = TxPacket::Kind::echo;
  } else {
    packet.kind = framing == Framing::ethernet ? TxPacket::Kind::member : TxPacket::Kind::routed;
  }
}

// A session that is not Up advertises a desired transmit interval of no less than a second, and
// sends no faster (RFC 5880 6.8.3). The agent that would frame it so may be away when the engine
// turns its packet Down, and the neighbour, in Init, times us out by what we advertise. An echo
// comes back only to us, and keeps its pace.
constexpr U32 notUpInterval = 1'000'000; // microseconds

bool latchesNotUp(TxPacket const& packet) {
  return packet.kind != TxPacket::Kind::echo && packet.request.latchState() != Bfd::OperState::up;
}

bool rewriteControlPacket(TxPacket& packet, Bfd::BfdDiagnostics diagnostic) {
  auto const offset = packet.request.latchOffset();
  auto const layout = FrameLayout::parse(packet.frame, framingOf(packet.request));
  if (!layout || layout->bfd.payloadOffset() != offset) {
    return false;
  }
  auto* control = Pelix::mutableOverlay<Vigil::BfdPkt>(packet.frame, offset);
  auto header = control->header();
  header.stateIs(packet.request.latchState());
  header.diagIs(diagnostic);
  control->headerIs(header);
  if (latchesNotUp(packet)) {
    control->minTxIntvIs(Bfd::BfdMicrosecond(std::max(control->minTxIntvU32(), notUpInterval)));
  }
  layout->updateUdpChecksums(packet.frame);
  return true;
}

Time onTickWithin(Time wanted, Time earliest, Time latest) {
  auto const first = (earliest + tick - Duration(1)) / tick * tick;
  auto const last = latest / tick * tick;
  return first <= last ? std::clamp((wanted + tick / 2) / tick * tick, first, last) : wanted;
}

} // namespace

Transmitter::Transmitter(Environment& environment, Counters& counters, U64 seed)
    : environment_(environment), counters_(counters), random_(seed) {}

int Transmitter::set(ChannelId channel, Epoch epoch, BfdMsgTxSetPacket const& request, Time now) {
  if (!isWellFormed(request)) {
    return EINVAL;
  }
  auto& packet = packets_.try_emplace(request.discriminator(), timers_).first->second;
  bool const faster = request.period() < packet.request.period();
  // The neighbour may have asked for a slower pace, and no interval may be shorter than the one it
  // asks for (RFC 5880 6.8.7). But a frame that tells of a longer interval of ours goes first on
  // the schedule that it finds, so that the neighbour waits longer before we slow down.
  bool const slower = packet.request.period() != 0 && request.period() > packet.request.period() &&
                      desiredMinTxOf(Vigil::trailerOf(request), request.latchOffset()) <=
                          desiredMinTxOf(packet.frame, packet.request.latchOffset());
  packet.channel = channel;
  packet.epoch = epoch;
  packet.answerDue = {};
  replaceFrame(packet, request);

  if (!open_) {
    return 0;
  }
  if (request.period() == 0 || packet.due() == never) {
    send(packet, now, now);
    flush(now);
  } else if (faster) {
    auto const next = nextTime(packet, packet.lastSent, packet.lastSent);
    packet.arm(std::min(packet.due(), std::max(next, now)));
  } else if (slower) {
    packet.arm(std::max(packet.due(), nextTime(packet, packet.lastSent, packet.lastSent)));
  }
  return 0;
}

// A longer interval puts off the next packet, and a shorter one may bring it forward, as a set
// does.
void Transmitter::require(U32 disc, Duration interval) {
  auto* const packet = find(disc);
  if (packet == nullptr || packet->required == interval) {
    return;
  }
  auto const before = periodOf(*packet);
  packet->required = interval;
  auto const period = periodOf(*packet);
  if (period == before || packet->request.period() == 0 || packet->due() == never) {
    return;
  }
  auto const next = nextTime(*packet, packet->lastSent, packet->lastSent);
  packet->arm(period > before ? std::max(packet->due(), next) : std::min(packet->due(), next));
}

void Transmitter::open(Time now) {
  if (std::exchange(open_, true)) {
    return;
  }
  for (auto& [disc, packet] : packets_) {
    if (packet.request.period() != 0) {
      packet.arm(now);
    }
  }
}

void Transmitter::latch(U32 disc, Bfd::BfdDiagnostics diagnostic, Time now) {
  auto const found = packets_.find(disc);
  if (found == packets_.end() || disc == Vigil::oobDiscriminator) {
    return;
  }
  auto& packet = found->second;
  if (!rewriteControlPacket(packet, diagnostic)) {
    ++packet.latchErrors;
    return;
  }
  ++packet.latches;
  // The neighbour that asked for a longer interval has gone silent; the next one that it sends
  // holds us to it again.
  packet.required = {};
  auto const period = packet.request.latchPeriod();
  packet.request.periodIs(period != 0 && latchesNotUp(packet) ? std::max(period, notUpInterval)
                                                              : period);
  if (open_) {
    packet.arm(now);
  }
}

void Transmitter::run(Time now) {
  while (auto* timer = timers_.firstDue(now)) {
    send(static_cast<TxPacket&>(*timer), timer->due(), now);
  }
  flush(now);
}

void Transmitter::send(TxPacket& packet, Time due, Time now) {
  departures_.push_back(
      {packet.channel, packet.request.ifIndex(), framingOf(packet.request), packet.frame});
  sendings_.push_back({&packet, now - due});
  if (packet.request.period() == 0) {
    packet.disarm();
  } else {
    packet.arm(nextTime(packet, due, now));
  }
  if (departures_.size() == batchSize) {
    flush(now);
  }
}

void Transmitter::flush(Time now) {
  if (departures_.empty()) {
    return;
  }
  environment_.transmit(departures_);
  for (std::size_t i = 0; i < departures_.size(); ++i) {
    auto const [packet, lateness] = sendings_[i];
    packet->lastSent = now;
    if (departures_[i].failed) {
      ++packet->errors;
      ++counters_.sendErrors;
      continue;
    }
    ++packet->sent;
    ++counters_.sent;
    noteAsked(*packet);
    packet->lateness.add(lateness);
    if (lateness > periodOf(*packet) / ScheduleWatch::lateShareDivisor) {
      ++lateSends_;
    }
    ++packet->sentWithin[std::min<std::size_t>(lateness / periodOf(*packet), 3)];
  }
  departures_.clear();
  sendings_.clear();
}

// A packet without a Poll or a Final says what both sides have agreed. One with a Poll may be the
// first to ask for less than the neighbour has heard before, and a Final may go out while our Poll
// is under way. A packet out of band, as a Poll sent at once, asks it for the session that sent it.
void Transmitter::noteAsked(TxPacket& sent) {
  auto const* control = Pelix::overlay<Vigil::BfdPkt>(sent.frame, sent.request.latchOffset());
  if (control == nullptr) {
    return;
  }
  bool const outOfBand = sent.request.discriminator() == Vigil::oobDiscriminator;
  TxPacket* const session = outOfBand ? find(control->myDiscU32()) : &sent;
  if (session == nullptr) {
    return;
  }
  U32 const asked = control->minRxIntvU32();
  bool const settled = !control->poll() && !control->final();
  session->longestAsked = settled ? asked : std::max(session->longestAsked, asked);
}

// A jittered interval counts from the packet before it, late or not (RFC 5880 6.8.7).
Time Transmitter::nextTime(TxPacket const& packet, Time due, Time now) {
  auto const period = periodOf(packet);
  auto const jitter = packet.request.jitterType();
  if (jitter == BfdTxJitterType::txJitterNone) {
    return (now - due < period / 4 ? due : now) + period;
  }
  auto const earliest = now + period * 3 / 4;
  auto const latest = now + (jitter == BfdTxJitterType::txJitter75_90 ? period * 9 / 10 : period);
  constexpr Duration::rep steps = 1024;
  auto const step = static_cast<Duration::rep>(random_()) % steps;
  return onTickWithin(earliest + (latest - earliest) * step / steps, earliest, latest);
}

TxPacket* Transmitter::find(U32 disc) {
  auto const found = packets_.find(disc);
  return found == packets_.end() ? nullptr : &found->second;
}

Vigil::BfdMsgTxStats Transmitter::stats(U32 disc) {
  Vigil::BfdMsgTxStats stats;
  stats.headerIs(disc);
  if (auto const* packet = find(disc)) {
    stats.minLatenessIs(packet->lateness.least());
    stats.avgLatenessIs(packet->lateness.mean());
    stats.maxLatenessIs(packet->lateness.greatest());
    stats.lastTxTimeSecIs(secondsOf(packet->lastSent));
    stats.lastTxTimeNsecIs(nanosecondsOf(packet->lastSent));
    stats.numSentIs(packet->sent);
    stats.numTxErrorsIs(packet->errors);
    stats.numLatchErrorsIs(packet->latchErrors);
    stats.numLatchesIs(packet->latches);
    stats.sentWithin1pIs(packet->sentWithin[0]);
    stats.sentWithin2pIs(packet->sentWithin[1]);
    stats.sentWithin3pIs(packet->sentWithin[2]);
    stats.sentAfter3pIs(packet->sentWithin[3]);
  }
  return stats;
}

// Nor does it wait for the agent to answer a packet that went up on this channel before: that may
// be lost too.
void Transmitter::replay(Requester const& requester, Reporter& reporter) {
  for (auto& [disc, packet] : packets_) {
    if (disc == Vigil::oobDiscriminator) {
      continue;
    }
    if (packet.reportedOn == requester.channel) {
      packet.answerDue = {};
    }
    if (packet.channel == requester.channel) {
      reporter.reply(requester, BfdMsgTxSetPacket::nlType,
                     {Pelix::bytesOf(packet.request), frameAsHeard(packet)});
    }
  }
}

// The agent that resumes the session takes the frame for what the neighbour last heard of us. But
// the last one may have died just after it proposed a shorter receive interval, with a frame that
// has not gone out or not been answered: until the Poll has ended, the neighbour may still send at
// the longer one (RFC 5880 6.8.3), and must not be timed out by the shorter. So the frame is told
// with that one, which the next Final lets the agent give up as its own Poll would.
Pelix::Bytes Transmitter::frameAsHeard(TxPacket const& packet) {
  auto const layout = FrameLayout::parse(packet.frame, framingOf(packet.request));
  if (!layout || layout->bfd.payloadOffset() != packet.request.latchOffset()) {
    return packet.frame;
  }
  auto const* held = Pelix::overlay<Vigil::BfdPkt>(packet.frame, packet.request.latchOffset());
  if (held == nullptr || !held->poll() || held->minRxIntvU32() >= packet.longestAsked) {
    return packet.frame;
  }
  replayed_.assign(packet.frame.begin(), packet.frame.end());
  auto* const control =
      Pelix::mutableOverlay<Vigil::BfdPkt>(replayed_, layout->bfd.payloadOffset());
  control->minRxIntvIs(Bfd::BfdMicrosecond(packet.longestAsked));
  layout->updateUdpChecksums(replayed_);
  return replayed_;
}

} // namespace Tickdu
