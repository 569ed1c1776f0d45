#include "sim/Timing.h"

#include "sim/Causes.h"

namespace Sim {
namespace {

using Bfd::OperState;

Time micros(U64 count) {
  return std::chrono::microseconds(count);
}

double inMilliseconds(Time duration) {
  return static_cast<double>(duration.count()) / 1e6;
}

// An interval may be a quarter shorter than the one agreed (RFC 5880 6.8.7).
constexpr double leastJitter = 0.75;

// What a packet tells, apart from when it was sent.
auto said(Timing::Packet const& packet) {
  return std::tuple(packet.state, packet.yourDisc, packet.mult, packet.minTx, packet.minRx,
                    packet.echoRx, packet.diag, packet.poll, packet.final);
}

// Of a history of changes, oldest first, the value in force just before `at`.
template <typename Value>
Value valueBefore(std::vector<std::pair<Time, Value>> const& history, Time at) {
  auto const from = std::ranges::lower_bound(history, at, {}, &std::pair<Time, Value>::first);
  return from == history.begin() ? history.front().second : std::prev(from)->second;
}

// The same at `at` itself, with a change made at that instant.
template <typename Value>
Value valueAsOf(std::vector<std::pair<Time, Value>> const& history, Time at) {
  auto const from = std::ranges::upper_bound(history, at, {}, &std::pair<Time, Value>::first);
  return from == history.begin() ? history.front().second : std::prev(from)->second;
}

} // namespace

Timing::Timing(Network& network, std::function<bool(Side, Bfd::Peer const&)> mayBeLate,
               std::function<Time(Side, Bfd::Peer const&)> unframedUntil)
    : network_(network), mayBeLate_(std::move(mayBeLate)),
      unframedUntil_(std::move(unframedUntil)) {
  for (Side const side : bothSides) {
    auto const packetOf = [this](Testing::Frame const& frame) {
      Vigil::BfdPkt const& bfd = frame.bfd;
      return Packet{network_.now(),     bfd.myDiscU32(),     bfd.yourDiscU32(), bfd.stateEnum(),
                    bfd.poll(),         bfd.final(),         bfd.detectMult(),  bfd.minTxIntvU32(),
                    bfd.minRxIntvU32(), bfd.echoRxIntvU32(), bfd.diag()};
    };
    network_[side].watchSent = [this, side, packetOf](Testing::Frame const& frame) {
      events_.push_back({side, true, packetOf(frame)});
    };
    network_[side].watchArrived = [this, side, packetOf](Testing::Frame const& frame) {
      if (reaches(side, frame)) {
        bool const unread =
            !network_[side].supervisor().running() || network_[side].engine().holdReports;
        events_.push_back({side, false, packetOf(frame), false, starts_[side],
                           onOtherPorts(side, frame), unread});
      }
    };
    network_[side].watchRequested = [this, side](Pelix::Bytes datagram) {
      for (Pelix::NetlinkMessage const& message : Pelix::NetlinkMessages(datagram)) {
        if (message.type() == Vigil::BfdMsgRxSetSession::nlType) {
          if (auto const* const timer =
                  Vigil::bodyOf<Vigil::BfdMsgRxSetSession>(message.payload())) {
            noteTimer(side, *timer);
          }
        }
        if (message.type() == Vigil::BfdMsgRxDeleteSession::nlType) {
          if (auto const* const deleted =
                  Vigil::bodyOf<Vigil::BfdMsgRxDeleteSession>(message.payload())) {
            timed_[side].erase(deleted->header());
          }
        }
        auto const* const set = message.type() == Vigil::BfdMsgTxSetPacket::nlType
                                    ? Vigil::bodyOf<Vigil::BfdMsgTxSetPacket>(message.payload())
                                    : nullptr;
        auto const* const bfd =
            set ? Pelix::overlay<Vigil::BfdPkt>(Vigil::trailerOf(*set).subspan(set->latchOffset()))
                : nullptr;
        if (bfd != nullptr && set->header() != Vigil::oobDiscriminator) {
          Packet const packet{network_.now(),       bfd->myDiscU32(),    bfd->yourDiscU32(),
                              bfd->stateEnum(),     bfd->poll(),         bfd->final(),
                              bfd->detectMult(),    bfd->minTxIntvU32(), bfd->minRxIntvU32(),
                              bfd->echoRxIntvU32(), bfd->diag()};
          events_.push_back({side, true, packet, true});
        }
      }
    };
  }
}

U32 Timing::Record::requiredBefore(Time at) const {
  return valueBefore(minRxFrom, at);
}

std::pair<U32, U32> Timing::Record::requiredSince(Time from) const {
  U32 const before = requiredBefore(from);
  std::pair range(before, before);
  for (auto const& [changed, minRx] : minRxFrom) {
    if (changed >= from) {
      range = {std::min(range.first, minRx), std::max(range.second, minRx)};
    }
  }
  return range;
}

U32 Timing::Record::requiredAsOf(Time at) const {
  return valueAsOf(minRxFrom, at);
}

std::pair<U32, U8> Timing::Record::desiredBefore(Time at) const {
  return valueBefore(desiredFrom, at);
}

U32 Timing::Record::leastDesiredSince(Time from) const {
  U32 least = desiredBefore(from).first;
  for (auto const& [changed, desired] : desiredFrom) {
    if (changed >= from) {
      least = std::min(least, desired.first);
    }
  }
  return least;
}

void Timing::startsAfresh(Side side) {
  afresh_[side] = network_.now();
  ++starts_[side];
}

void Timing::dies(Side side, Time storedUntil) {
  storedUntil_[side] = storedUntil;
  timedAtDeath_[side] = timed_[side];
}

// A process that started with no death before it, as after an orderly end, resumes from all that
// was heard until then.
void Timing::resumes(Side side) {
  resumed_[side].insert(network_.now());
  resumedFrom_[side] = {network_.now(),
                        std::min(std::exchange(storedUntil_[side], Time::max()), network_.now())};
  timedAsResumed_[side] = std::exchange(timedAtDeath_[side], std::nullopt);
}

void Timing::takesOver(Side side, Time lastRead) {
  unread_[side].emplace_back(lastRead, network_.now());
  timedAtDeath_[side].reset();
}

// What the store held of a neighbour, as this take-over loses what it had yet to store, is what the
// neighbour required as that began, where an agent of ours heard it since the take-over before that
// lost the store; else it is what the store held then, for the process that came of that take-over
// had nothing newer to store.
void Timing::forgets(Side side, std::set<Conversation const*> conversations, Time lostSince) {
  auto const store = [&](Record& record) {
    if (record.firstSinceLoss >= lostAt_[side] && record.firstSinceLoss <= lostSince) {
      record.storedAsOf = lostSince;
    }
  };
  for (auto& [disc, record] : heard_[side]) {
    store(record);
  }
  for (auto& [discs, record] : heardBy_[side]) {
    store(record);
  }
  forgotten_[side] = {std::move(conversations), network_.now() + Causes::aftermath};
  lostSince_[side] = lostSince;
  lostAt_[side] = network_.now();
}

void Timing::judge() {
  for (Side const side : bothSides) {
    noteUnaddressed(side);
  }
  std::multimap<Time, std::pair<Side, Switch::Transition>> transitions;
  for (Side const side : bothSides) {
    for (auto const& transition : network_[side].transitions) {
      transitions.emplace(transition.time, std::pair(side, transition));
    }
  }
  auto event = events_.begin();
  for (auto it = transitions.begin(); it != transitions.end(); ++it) {
    auto const& [time, entry] = *it;
    for (; event != events_.end() && event->packet.time < time; ++event) {
      note(*event);
    }
    auto const next = std::find_if(std::next(it), transitions.end(), [&](auto const& later) {
      return later.second.first == entry.first && later.second.second.peer == entry.second.peer;
    });
    // A start publishes what was stored, and its engine's replay then tells the session better at
    // the same instant. Nobody sees a fall that the replay undoes: clients read the store, which
    // never held the Up, and the neighbour hears only the engine, which the start left alone. Any
    // other fall, and one that goes on to Init, was there to be seen.
    bool const republished = next != transitions.end() && next->first == time &&
                             next->second.second.to == OperState::up &&
                             resumed_[entry.first].contains(time);
    judge(entry.first, entry.second, republished);
    if (entry.second.to == OperState::up) {
      upSince_[entry.first][entry.second.disc] = time;
    }
  }
  for (; event != events_.end(); ++event) {
    note(*event);
  }
  events_.clear();
  for (Side const side : bothSides) {
    judgeSilence(side);
    if (network_[side].supervisor().running()) {
      for (Switch::Session const& session : network_[side].sessions()) {
        vrfOf_[side][session->localDisc()] = session->peer().vrf;
      }
    }
  }
}

void Timing::note(Event const& event) {
  if (event.framed) {
    return noteFramed(event);
  }
  if (event.adopted) {
    return noteAdopted(event);
  }
  Packet const& packet = event.packet;
  auto const update = [&](auto& record, bool isNew) {
    if (!isNew && record.last.minRx != packet.minRx) {
      record.previousMinRx = record.last.minRx;
      record.minRxChanged = packet.time;
    }
    if (record.minRxFrom.empty() || record.last.minRx != packet.minRx) {
      record.minRxFrom.emplace_back(packet.time, packet.minRx);
    }
    if (record.desiredFrom.empty() || record.last.minTx != packet.minTx ||
        record.last.mult != packet.mult) {
      record.desiredFrom.emplace_back(packet.time, std::pair(packet.minTx, packet.mult));
    }
    if (!isNew && record.last.minTx != packet.minTx) {
      record.previousMinTx = record.last.minTx;
      record.minTxChanged = packet.time;
    }
    if (packet.final) {
      record.lastFinal = packet.time;
    }
    if (isNew || said(record.last) != said(packet)) {
      record.saidSince = packet.time;
    }
    if (packet.state != OperState::up) {
      record.upFrom = Time::max();
    } else if (isNew || record.last.state != OperState::up) {
      record.upFrom = packet.time;
    }
    if (!event.sent && (isNew || record.last.time < lostAt_[event.side])) {
      record.firstSinceLoss = packet.time;
    }
    // What follows Up and is not Up can only come after a Down, whether or not that was heard.
    bool const falls =
        !isNew && record.last.state == OperState::up && packet.state != OperState::up;
    if (falls && event.unread) {
      record.fellUnread = packet.time;
    } else if (packet.state == OperState::up || !event.unread) {
      record.fellUnread = Time::max();
    }
    record.last = packet;
    record.previousStart = std::exchange(record.lastStart, event.start);
  };
  if (event.sent) {
    auto [found, isNew] = sent_[event.side].try_emplace(packet.myDisc, Record{packet});
    if (!isNew) {
      judgePace(event.side, found->second, packet);
      noteExpiry(event.side, found->second, packet);
    }
    update(found->second, isNew);
    Record& ours = found->second;
    if (packet.yourDisc != 0 &&
        (ours.namedFrom.empty() || ours.namedFrom.back().second != packet.yourDisc)) {
      ours.namedFrom.emplace_back(packet.time, packet.yourDisc);
    }
    ours.unsettledMinRx = std::max(ours.unsettledMinRx, packet.minRx);
    if (countPollsOfNow(event.side, ours, packet.time) && packet.poll) {
      ++ours.pollsOfNow;
    }
  } else {
    auto [found, isNew] = heard_[event.side].try_emplace(packet.myDisc, Record{packet});
    // The session that it names hears it, and one that names none may reach any but those on the
    // other ports of an aggregate.
    auto& heardBy = heardBy_[event.side];
    keepApart(event, found->second, isNew);
    heardBy.try_emplace({packet.myDisc, packet.yourDisc}, found->second);
    for (auto it = heardBy.lower_bound({packet.myDisc, packet.yourDisc});
         it != heardBy.end() && it->first.first == packet.myDisc &&
         (packet.yourDisc == 0 || it->first.second == packet.yourDisc);
         ++it) {
      if (std::ranges::count(event.elsewhere, it->first.second) == 0) {
        update(it->second, isNew);
      }
    }
    update(found->second, isNew);
    auto const ours = sent_[event.side].find(packet.yourDisc);
    if (packet.final && ours != sent_[event.side].end()) {
      bool const counts = countPollsOfNow(event.side, ours->second, packet.time);
      Time const pace = micros(std::max(ours->second.last.minTx, packet.minRx));
      if (counts && ours->second.pollsOfNow >= 2 &&
          packet.time >= ours->second.pollsCountedFrom + 2 * pace) {
        ours->second.unsettledMinRx = ours->second.last.minRx;
      }
    }
  }
}

// A member session that the neighbour has never named hears only what names none and comes in on
// its own port, while the record that all such packets share takes them from every port. A
// neighbour that runs one session on the aggregate sends on whichever port it likes, and once that
// is another one, our session hears nothing more: it times the neighbour out by the last packet on
// its own port (RFC 5880 6.8.4: the Detection Time passes "without receiving a BFD Control packet
// from the remote system"), and so must its record. No neighbour or client sees a member fall too
// soon by that: its port carried nothing of the neighbour's for a detection time, and the
// neighbour's session speaks to the other member, which hears it, so the aggregate is Up while
// that one is.
void Timing::keepApart(Event const& event, Record const& all, bool isNew) {
  if (isNew || event.elsewhere.empty()) {
    return;
  }
  auto& heardBy = heardBy_[event.side];
  auto const shared = heardBy.find({event.packet.myDisc, U32{0}});
  Record const& before = shared != heardBy.end() ? shared->second : all;
  for (U32 const disc : event.elsewhere) {
    heardBy.try_emplace({event.packet.myDisc, disc}, before);
  }
}

// The neighbour may slow down as soon as our engine sends a longer required interval, and whether
// it did before the agent took it back nobody can tell: the engine keeps its own schedule. So what
// the agent handed over holds as if sent, until a Poll has ended. So too in Init: a neighbour that
// comes Up on such a packet sends at that interval until it hears a shorter one, and only its
// Final to a Poll that carries the shorter one says that it has. The agent holds the longer one
// into Up for that, and detects the neighbour's silence by it. No neighbour sees the wait, and no
// sooner Down could reach a client without timing out a neighbour that keeps to the longer one.
// A longer one that the agent took back before the engine sent it never reached the wire, and the
// agent cannot tell: the engine keeps its own schedule and may have sent it while it had it, and a
// Final to such a Poll, heard late, would end the Poll on the wrong proposal and time out a
// neighbour that keeps to the longer interval. So the Polls that carry what is on the wire again
// count from the moment the agent took the longer one back, as they would had it gone out. No
// neighbour sees the wait, and the previous interval "MUST be used ... until the Poll Sequence
// described above has terminated" (RFC 5880 6.8.3).
void Timing::noteFramed(Event const& event) {
  Packet const& packet = event.packet;
  auto const ours = sent_[event.side].find(packet.myDisc);
  auto const talking = [](OperState state) {
    return state == OperState::init || state == OperState::up;
  };
  if (ours == sent_[event.side].end()) {
    return;
  }
  U32 const framedBefore = std::exchange(ours->second.framedMinRx, packet.minRx);
  if (!talking(packet.state) || !talking(ours->second.last.state)) {
    return;
  }
  if (packet.minRx == ours->second.last.minRx &&
      (framedBefore == 0 || framedBefore == packet.minRx)) {
    return;
  }
  ours->second.unsettledMinRx = std::max(ours->second.unsettledMinRx, packet.minRx);
  ours->second.pollsCountedFrom = packet.time;
  ours->second.pollsOfNow = 0;
}

// A session that cannot make its frame, for want of a source address or of the neighbour's MAC
// address, still puts a longer requirement of ours in force as it changes: a raised Required Min RX
// Interval needs no Poll to hold (RFC 5880 6.8.3), so the agent hands its engine the longer
// detection time at once, and no frame carries it. No neighbour can see the longer wait: it hears
// nothing from us either way, so it can neither slow down for it nor tell it by our pace, and it
// times us out by its own detection time, which our requirement does not enter. Our clients hear
// of the silence within the detection time that the session publishes, which the operator asked
// for. What counts is the requirement that the session advertises, not the timer that the engine
// was given, and only where it came while the session was still within the detection time before
// it: a session that had already overstayed that is late whatever was configured after.
void Timing::noteTimer(Side side, Vigil::BfdMsgRxSetSession const& timer) {
  // A standby's mirror of a session times nothing out.
  if (!timer.timerActive() || !network_[side].supervisor().running()) {
    return;
  }
  timed_[side].insert(timer.header());
  for (Switch::Session const& session : network_[side].sessions()) {
    if (session->localDisc() == timer.header() && session->status() == OperState::up &&
        unframedUntil_(side, session->peer()) == Time::max()) {
      Packet const packet{.time = network_.now(),
                          .myDisc = timer.header(),
                          .state = OperState::up,
                          .minRx = session->requiredMinRxInterval().microseconds()};
      events_.push_back(
          {.side = side, .sent = true, .packet = packet, .adopted = true, .peer = session->peer()});
    }
  }
}

void Timing::noteAdopted(Event const& event) {
  Packet const& packet = event.packet;
  auto const ours = sent_[event.side].find(packet.myDisc);
  if (ours == sent_[event.side].end() || packet.minRx <= ours->second.unsettledMinRx) {
    return;
  }
  auto const [heard, sent] = conversationOf(event.side, packet.myDisc);
  if (heard != nullptr &&
      packet.time <= deadline(event.side, *heard, *sent, event.peer, packet.time, OperState::up)) {
    ours->second.unsettledMinRx = packet.minRx;
  }
}

// Our engine says Down by itself as a detection time ends, and sends the packet that it latches at
// once, whether or not an agent is there to hear of it: the Down with diagnostic 1 that follows Up
// on the wire is the moment that the session expired, as the neighbour sees it.
void Timing::noteExpiry(Side side, Record const& ours, Packet const& packet) {
  if (packet.state == OperState::up) {
    expired_[side].erase(packet.myDisc);
    return;
  }
  Record const* const heard = heardBy(side, packet.yourDisc, packet.myDisc);
  if (ours.last.state != OperState::up || packet.state != OperState::down ||
      packet.diag != static_cast<U8>(Bfd::BfdDiagnostics::controlDetectionTimeExpired) ||
      heard == nullptr) {
    return;
  }
  expired_[side].insert_or_assign(packet.myDisc,
                                  Fall{packet.time, *heard, ours, afresh_[side],
                                       neighbourUpAt(side, *heard, ours, packet.time)});
}

// A Final does not say which Poll it answers, and the agent counts one only after two of its
// packets have carried what it proposes now, and two intervals have passed. One that arrives while
// the agent is away, or that an agent just back may take for the answer to a Poll of before, ends
// nothing: the agent still times the neighbour out by the longer interval, as it must until the
// Poll ends.
bool Timing::countPollsOfNow(Side side, Record& ours, Time at) const {
  Time const from = std::max(ours.minRxChanged, afresh_[side]);
  if (ours.pollsCountedFrom < from) {
    ours.pollsCountedFrom = from;
    ours.pollsOfNow = 0;
  }
  return at > ours.pollsCountedFrom;
}

std::pair<Timing::Record const*, Timing::Record const*>
Timing::conversationOf(Side side, U32 disc, U32 remoteDisc) const {
  auto const sent = sent_[side].find(disc);
  if (sent == sent_[side].end() || sent->second.last.yourDisc == 0) {
    return {};
  }
  Record const* const heard =
      heardBy(side, remoteDisc != 0 ? remoteDisc : sent->second.last.yourDisc, disc);
  if (heard == nullptr) {
    return {};
  }
  return {heard, &sent->second};
}

// A packet is for the session that its Your Discriminator names (RFC 5880 6.8.6: "If the Your
// Discriminator field is nonzero, it MUST be used to select the session with which this BFD packet
// is associated"), and no other session of ours hears it. A neighbour that runs one session on an
// aggregate where we run one on each port names whichever of ours it last answered, and the others
// hear from it only what names none and comes in on their own port. Each is timed out by what it
// could take, and so is Down no sooner than the RFC allows: the neighbour's session speaks to
// another of ours, which hears it, and the aggregate is Up while that one is.
Timing::Record const* Timing::heardBy(Side side, U32 remoteDisc, U32 disc) const {
  for (U32 const named : {disc, U32{0}}) {
    if (auto const found = heardBy_[side].find({remoteDisc, named});
        found != heardBy_[side].end()) {
      return &found->second;
    }
  }
  auto const found = heard_[side].find(remoteDisc);
  return found != heard_[side].end() ? &found->second : nullptr;
}

// The detection time is the neighbour's Detect Mult times the greater of the interval that we
// require and the one that it desires (RFC 5880 6.8.4), and each holds from the packet that says
// it: a neighbour that desires a longer interval says so before it may slow down, and one that
// desires a shorter one may speed up at once, so its last packet is what the session waits by. A
// Poll leaves only a required interval of ours unsettled, and only one that we lowered, while a
// longer one holds from the moment that our engine may send it, as it was handed over. The lowered
// one holds until our agent hears a Final: "If
// bfd.RequiredMinRxInterval is reduced and bfd.SessionState is Up, the previous value of
// bfd.RequiredMinRxInterval MUST be used when calculating the Detection Time for the remote system
// until the Poll Sequence described above has terminated" (RFC 5880 6.8.3). A neighbour whose agent
// cannot answer, or an agent of ours that was away when the answer came, leaves it unterminated.
// Nobody can be misled by the wait: the neighbour may still send at the old pace, which it had
// heard that we allow, and the Down comes when the detection time that the RFC asks for ends.
//
// A take-over that lost what its side had yet to store of the conversation may also have lost the
// end of such a Poll, when the Final came within the store's lag: the standby resumes the Poll as
// it was stored, and holds the interval before until a Final of its own. That is the lag in which
// a switchover is not hitless, and the early Downs of those sessions are excused for as long. The
// neighbour loses nothing by the wait; our clients hear of its silence later, as no process that
// is left could have told them sooner. The same take-over may have lost a faster pace of the
// neighbour's that only the failed agent read: until the neighbour's next packet, which one that
// is still there sends within its new interval, the standby times it out by what was stored.
//
// A session in Init that has heard nothing since its agent came back knows of the neighbour only
// what the process before it heard: a neighbour that was not Up, which sends no faster than once a
// second (RFC 5880 6.8.3). That neighbour may have come Up on our Init since, at a faster pace, but
// only the engine heard it, with no agent to pass it up to, and it tells again only the last
// packet of a session whose timer it runs, which one in Init has not. So the session waits for the
// neighbour by the pace of one that is not Up: any shorter wait could time out a neighbour that is
// still Down and sending once a second. Nobody sees the longer one, for the session was not Up.
// Where the process before it had not yet stored the neighbour's multiplier either, the session
// counts by its own, which may be the larger.
//
// What it had stored may also be older than the neighbour's last packets, by as much as the store
// lags behind them, and even be of the neighbour's session before: one that is made afresh gives
// its multiplier anew in its first Down, and a process that dies a moment after it answered that
// with Init leaves the next one the multiplier that it stored when its session fell. That one
// resumes the handshake from its engine's Init, whose frame tells nothing of the neighbour's, and
// counts by the stored multiplier, and by the stored pace where that is slower than once a second
// (RFC 5880 6.8.4: the detection time is "the value of Detect Mult received from the remote system"
// times the agreed interval), until the neighbour's next packet brings the new ones. Nobody sees
// that wait either: a neighbour that is still there is heard within a second, which sets it right,
// and our clients lose nothing of a session that was not Up.
Time Timing::deadline(Side side, Record const& heard, Record const& sent, Bfd::Peer const& peer,
                      Time at, OperState state) const {
  constexpr U32 notUpMinTx = 1'000'000;
  bool const unheardSinceReturn = state == OperState::init && heard.last.time <= afresh_[side];
  auto [minTx, mult] = storedDesire(side, heard);
  if (unheardSinceReturn) {
    auto const [resumedAt, storedUntil] = resumedFrom_[side];
    auto const [storedMinTx, storedMult] = heard.last.time <= resumedAt
                                               ? desireHeardBy(side, sent, storedUntil)
                                               : std::pair<U32, U8>{};
    minTx = std::max({minTx, notUpMinTx, storedMinTx});
    mult = std::max({mult, sent.last.mult, storedMult});
  }
  bool const stale = forgot(side, peer, at);
  bool const unheardSinceTakeOver = heard.last.time <= forgotten_[side].second - Causes::aftermath;
  U32 const unstored =
      stale ? std::max(sent.previousMinRx, unheardSinceTakeOver ? heard.previousMinTx : 0) : 0;
  Time const interval = micros(std::max({minTx, sent.last.minRx, sent.unsettledMinRx, unstored}));
  return std::max(heard.last.time, afresh_[side]) + interval * (mult + 1);
}

std::pair<U32, U8> Timing::desireHeardBy(Side side, Record const& sent, Time at) const {
  auto const named = std::ranges::lower_bound(sent.namedFrom, at, {}, &std::pair<Time, U32>::first);
  if (named == sent.namedFrom.begin()) {
    return {};
  }
  Record const* const heard = heardBy(side, std::prev(named)->second, sent.last.myDisc);
  return heard != nullptr ? heard->desiredBefore(at) : std::pair<U32, U8>{};
}

// The detection time is "the value of Detect Mult received from the remote system, multiplied by
// the agreed transmit interval of the remote system" (RFC 5880 6.8.4), as our side last read them.
// A neighbour that desired a faster pace, or a smaller multiplier, while no agent of ours read its
// engine, and that has said nothing since a take-over ended that while, is known to the standby
// only by what our agent had read before: only the engine that went with the take-over heard the
// change, and no process that is left could store it. The standby resumes the session Up by the
// detection time that its side published, counted from its own start as any silence is. The
// neighbour has gone silent, or it would have told the standby the change, so it loses nothing by
// the wait, and our clients hear the Down within the detection time that they were shown, counted
// from the take-over, as after any take-over.
std::pair<U32, U8> Timing::storedDesire(Side side, Record const& heard) const {
  auto desire = std::pair(heard.last.minTx, heard.last.mult);
  for (auto const& [unreadFrom, tookOver] : unread_[side]) {
    if (heard.last.time <= tookOver) {
      auto const [minTx, mult] = heard.desiredBefore(unreadFrom);
      desire = {std::max(desire.first, minTx), std::max(desire.second, mult)};
    }
  }
  return desire;
}

void Timing::judge(Side side, Switch::Transition const& transition, bool republished) {
  bool const fell = transition.to == OperState::down &&
                    (transition.from == OperState::up || transition.from == OperState::init);
  // A neighbour that has made its session afresh speaks with a new discriminator, which our session
  // may have heard without answering it yet: its last packet still names the one before. Of the
  // two, the one that spoke last is the one that our session follows.
  auto conversation = conversationOf(side, transition.disc);
  if (auto const latest = conversationOf(side, transition.disc, transition.lastHeard);
      latest.first != nullptr &&
      (conversation.first == nullptr || latest.first->last.time > conversation.first->last.time)) {
    conversation = latest;
  }
  auto const [heard, sent] = conversation;
  if (!fell || republished || heard == nullptr) {
    return;
  }
  // What an agent publishes as it comes back may have expired at any time while it was away, and
  // only our engine's Down on the wire tells when.
  if (transition.time > afresh_[side]) {
    judgeEarliness(side, transition,
                   {transition.time, *heard, *sent, afresh_[side],
                    neighbourUpAt(side, *heard, *sent, transition.time)});
  } else if (auto const expired = expired_[side].find(transition.disc);
             expired != expired_[side].end() && transition.from == OperState::up) {
    auto const upSince = upSince_[side].find(transition.disc);
    if (upSince == upSince_[side].end() || upSince->second < expired->second.at) {
      judgeEarliness(side, transition, expired->second);
    }
  }
  Time const silence = transition.time - heard->last.time;
  std::string const what =
      fmt::format("{:.3f} {} {}: {} to down ({}), {:.1f} ms after the neighbour's last packet ({})",
                  Testing::inSeconds(transition.time), network_[side].name(), transition.peer,
                  *transition.from, transition.diag, inMilliseconds(silence), heard->last.state);
  Time const latest =
      deadline(side, *heard, *sent, transition.peer, transition.time, *transition.from);
  if (transition.time > latest && !mayBeLate_(side, transition.peer)) {
    ADD_FAILURE() << "Down too late: " << what << ", which allowed "
                  << inMilliseconds(latest - heard->last.time) << " ms";
  }
}

void Timing::judgeEarliness(Side side, Switch::Transition const& transition, Fall const& fall) {
  Record const* const heard = &fall.heard;
  Record const* const sent = &fall.sent;
  Time const silence = fall.at - heard->last.time;
  std::string const what = fmt::format(
      "{:.3f} {} {}: {} to down ({}){}, {:.1f} ms after the neighbour's last packet ({})",
      Testing::inSeconds(fall.at), network_[side].name(), transition.peer, *transition.from,
      transition.diag,
      fall.at == transition.time
          ? ""
          : fmt::format(" on the wire, published at {:.3f}", Testing::inSeconds(transition.time)),
      inMilliseconds(silence), heard->last.state);
  // A neighbour that desires a longer interval goes on sending at the shorter one until we have
  // answered its Poll (RFC 5880 6.8.3: "If bfd.DesiredMinTxInterval is increased and
  // bfd.SessionState is Up, the actual transmission interval used MUST NOT change until the Poll
  // Sequence described above has terminated"). Until our Final, a session that times it out by the
  // shorter one falls only if the neighbour has fallen silent, which it would be by either. That
  // holds however often the neighbour changes its mind before our Final: each change is one more
  // Poll unanswered, and it still sends at the pace that our last Final left it, or at a shorter
  // one that it desired since, which it may take up at once. Only an agent of ours sends a Final,
  // and it gives the engine the longer detection time first; so no neighbour that still sends is
  // timed out by a pace that it has left, and our clients hear only of one that has stopped.
  bool const unanswered =
      heard->last.state == OperState::up && heard->minTxChanged > sent->lastFinal;
  U32 const minTx = unanswered ? heard->leastDesiredSince(sent->lastFinal) : heard->last.minTx;
  // The detection time counts by the larger of that pace and the interval that we require (RFC
  // 5880 6.8.4). Of what we required lately, the least may be the one in force: a raised one holds
  // once the engine takes it, and a lowered one once a Poll has ended.
  bool const minRxLately = sent->minRxChanged >= fall.at - Causes::aftermath;
  U32 const minRx =
      minRxLately ? std::min(sent->last.minRx, sent->previousMinRx) : sent->last.minRx;
  Time const least =
      micros(U64{knownMultiplier(side, *heard, transition.disc, fall.at)} * std::max(minTx, minRx));
  // An Up session that hears Down or AdminDown is Down at once (RFC 5880 6.8.6, for either: "Set
  // bfd.LocalDiag to 3 (Neighbor signaled session down)", "Set bfd.SessionState to Down"), so
  // that packet lengthens no detection time of its. One that its agent was away to hear, or that
  // an engine or a supervisor started since never heard, leaves the session to the timer that it
  // had: the neighbour has gone down either way, and its clients hear of it no sooner.
  bool const unheardDown =
      transition.from == OperState::up &&
      (heard->last.state == OperState::down || heard->last.state == OperState::adminDown) &&
      fall.afresh >= heard->saidSince;
  // So too when the neighbour has gone on from its fall as far as Init, on our engine's Down or
  // after a restart of its own, and sends once a second, as a session that is not Up. The session
  // had been Up since before the neighbour fell, and no agent of ours has read a packet of the
  // neighbour since: a standby that takes over resumes it Up from what its side stored before, and
  // times the neighbour out by the interval that they had agreed. The neighbour is not Up, so it
  // loses nothing by it, and our clients, who would have heard Down when the neighbour fell, hear
  // of it later, not sooner. A neighbour that came Up on that resumed session's Up, and has not
  // been heard since for the detection time that it asked for then, loses nothing either. A session
  // that came Up at the very instant that the neighbour's fall came in unread was Up before the
  // fall all the same: an agent that reads no more publishes no Up of its engine's, one that still
  // read at that instant took its Up from a packet that came no later than the fall (a packet read
  // after it would count as heard), and a start publishes an Up that was stored before.
  auto const upSince = upSince_[side].find(transition.disc);
  bool const fellUnheard =
      transition.from == OperState::up && heard->fellUnread != Time::max() &&
      (upSince == upSince_[side].end() || upSince->second <= heard->fellUnread) &&
      !fall.neighbourUp;
  bool const unstored = forgot(side, transition.peer, fall.at);
  // An echo failure is not judged for its time: echoes pass no watch of the packets, so when the
  // last one came back and at what pace the engine sent them are not known here.
  if (transition.diag == Bfd::BfdDiagnostics::controlDetectionTimeExpired && silence < least &&
      !unheardDown && !fellUnheard && !unstored && !denied(side, transition.peer)) {
    ADD_FAILURE() << "Down before its detection time: " << what << ", which asked for at least "
                  << inMilliseconds(least) << " ms";
  }
}

// A neighbour that came Up since our side's last fresh start, on the Up of a session that a standby
// resumed from what its side had stored, and none of whose Up packets has reached us, asked with
// the first of them for its own detection time: its Detect Mult times its agreed interval (RFC 5880
// 6.8.4). A session that had heard that first packet, and nothing since, would fall once that had
// passed in silence. So one that falls no sooner tells neither the neighbour, whose packets were
// lost for all of its detection time, nor our clients anything that the neighbour's own packets
// would not have told them, and the neighbour counts as Up only until then.
bool Timing::neighbourUpAt(Side side, Record const& heard, Record const& sent, Time at) const {
  auto const theirs = sent_[1 - side].find(heard.last.myDisc);
  if (theirs == sent_[1 - side].end() || theirs->second.last.state != OperState::up) {
    return false;
  }
  Record const& up = theirs->second;
  if (heard.last.time >= up.upFrom || up.upFrom < afresh_[side]) {
    return true;
  }
  auto const detection = [&](std::pair<U32, U8> desired) {
    return micros(U64{desired.second} * std::max(desired.first, sent.last.minRx));
  };
  Time asked = detection(valueAsOf(up.desiredFrom, up.upFrom));
  for (auto const& [changed, desired] : up.desiredFrom) {
    if (changed > up.upFrom) {
      asked = std::max(asked, detection(desired));
    }
  }
  return at < up.upFrom + asked;
}

// A multiplier that the neighbour gave while no agent of ours read its engine, which then went with
// a take-over, is known to no process that is left: nothing could store it. The new agent arms the
// session's timer by the multiplier stored before (RFC 5880 6.8.4: the Detection Time is "the
// value of Detect Mult received from the remote system" times its interval), until the
// neighbour's next packet, the first since that timer was set, brings it the new one. Nobody can
// be misled by the wait: a neighbour that is still there is heard within one of its intervals,
// which a new multiplier leaves as they were, and one that is not falls after as many of them in
// silence as the two had agreed until a moment before. Each take-over after that starts from what
// the one before knew, and so no better, until the neighbour speaks again.
//
// So too with a multiplier that our agent read and had yet to store when it died, of a session
// that it had taken out of the engine's timers, as it does with one that is no longer Up, here
// for want of a source address: the engine tells the next process again the last packet only of a
// session that it times out, and the store, which still holds the session Up, holds the multiplier
// before. The next process resumes the session as stored and arms a timer of its own by that
// multiplier, counted from its start. The neighbour hears no more of ours by the wait either way:
// the session had already fallen for the process before, which had stopped timing it out. Our
// clients, who read the store and so never heard of that fall, hear of the silence within the
// detection time that they were shown, counted from the start, and the neighbour's next packet,
// if one reaches us, brings the new multiplier.
U8 Timing::knownMultiplier(Side side, Record const& heard, U32 disc, Time at) const {
  U8 known = heard.last.mult;
  for (auto const& [unreadFrom, tookOver] : unread_[side]) {
    if (heard.last.time <= tookOver) {
      known = std::min(known, heard.desiredBefore(unreadFrom).second);
    }
  }
  auto const [resumedAt, storedUntil] = resumedFrom_[side];
  std::optional<std::set<U32>> const& timed = timedAsResumed_[side];
  if (timed && !timed->contains(disc) && heard.last.time > storedUntil &&
      heard.last.time <= resumedAt && at > resumedAt) {
    known = std::min(known, heard.desiredBefore(storedUntil).second);
  }
  return known;
}

// A session that has heard nothing for longer than it may is still Up or Init.
//
// A standby between the two steps of its take-over has opened its TX path, so that the neighbours
// go on hearing it, and is not active yet: what it publishes are the mirrors of the active side's
// sessions, and it times none of them out. Its own sessions are made when it becomes active, and
// only then can "a period of time equal to the Detection Time" pass "without receiving a BFD
// Control packet from the remote system" (RFC 5880 6.8.4), so the silence counts from then, as
// after a restart. The host takes both steps in one handler: the gap is the time that its agent
// takes to make the sessions, in which it publishes nothing, and the neighbour is fed throughout.
void Timing::judgeSilence(Side side) {
  Testing::Supervisor const& supervisor = network_[side].supervisor();
  if (!supervisor.running() || supervisor.standby() || network_[side].engine().holdReports) {
    return;
  }
  for (Switch::Session const& session : network_[side].sessions()) {
    if (session->status() != OperState::up && session->status() != OperState::init) {
      continue;
    }
    judgeMuteness(side, session);
    // It may have answered a new neighbour before it sent anything more.
    auto const [heard, sent] = conversationOf(side, session->localDisc(), session->remoteDisc());
    if (heard == nullptr) {
      continue;
    }
    Time const latest =
        deadline(side, *heard, *sent, session->peer(), network_.now(), session->status());
    if (network_.now() > latest && !mayBeLate_(side, session->peer())) {
      ADD_FAILURE() << fmt::format(
          "Still {} long after the neighbour fell silent: {:.3f} {} {}, {:.1f} ms after its last "
          "packet, which allowed {:.1f} ms",
          session->status(), Testing::inSeconds(network_.now()), network_[side].name(),
          session->peer(), inMilliseconds(network_.now() - heard->last.time),
          inMilliseconds(latest - heard->last.time));
    }
  }
}

// A session that is not Down sends at least once a second (RFC 5880 6.8.3: "When bfd.SessionState
// is not Up, the system MUST set bfd.DesiredMinTxInterval to a value of not less than one second"),
// and an Up one no slower than the longest interval configured here, which is a second too: one
// that sends nothing keeps its neighbour from coming Up, or times it out. Its engine sends by
// itself whatever our agent does, and what it sends is seen before the wire, so only a frame that
// could not be made, a fresh start of the engine's timers and a dead engine excuse a silence. The
// engine is given half a second more than the pace.
void Timing::judgeMuteness(Side side, Switch::Session const& session) {
  constexpr Time slowestPace = std::chrono::milliseconds(1000);
  constexpr Time leeway = std::chrono::milliseconds(500);
  auto const own = sent_[side].find(session->localDisc());
  Time const unframed = unframedUntil_(side, session->peer());
  if (own == sent_[side].end() || network_[side].engine().dead || unframed == Time::max()) {
    return;
  }
  Time const since = std::max({own->second.last.time, afresh_[side], unframed});
  if (network_.now() - since > slowestPace + leeway) {
    ADD_FAILURE() << fmt::format("Sends nothing while {}: {:.3f} {} {}, for {:.1f} ms",
                                 session->status(), Testing::inSeconds(network_.now()),
                                 network_[side].name(), session->peer(),
                                 inMilliseconds(network_.now() - own->second.last.time));
  }
}

// Between two of our packets of an Up pair that are not part of a Poll, nor of a change of what the
// neighbour requires.
void Timing::judgePace(Side side, Record const& before, Packet const& now) {
  Time const gap = now.time - before.last.time;
  Record const* const heard = heardBy(side, now.yourDisc, now.myDisc);
  // A Final goes out "without respect to the transmission timer" (RFC 5880 6.8.7), and the periodic
  // schedule goes on from the packet before it: neither the gap that a Final ends nor the one that
  // it begins is one of the schedule, nor is one while the neighbour's Poll waits for our Final.
  // The packets of a Poll of ours are left out with them, and the first one and the one after its
  // end say something new besides. A Poll or a Final further back excuses nothing: the change of
  // interval that a Poll carries is judged by what the neighbour required before and after it.
  auto const polls = [](Packet const& packet) { return packet.poll || packet.final; };
  if (before.last.state != OperState::up || now.state != OperState::up || polls(now) ||
      polls(before.last) || heard == nullptr || heard->last.state != OperState::up ||
      heard->last.poll || afresh_[side] >= before.last.time) {
    return;
  }
  // A packet that says something new leaves at once, and may be set again as the agent learns
  // more, before the schedule starts again from it.
  if (said(before.last) != said(now) || before.saidSince == before.last.time) {
    return;
  }
  // So does the one of a session that fell and came Up again in one turn, as when a late Down of
  // the neighbour's and its next packet arrive together: the agent sends once, at once, what it
  // says by then, which is Up again, and the engine's periodic schedule goes on as it was. The
  // neighbour hears Up once more, which changes nothing of its session, and our periodic packets
  // keep to the pace that it requires, so nothing that it times out by is shorter.
  if (auto const up = upSince_[side].find(now.myDisc);
      up != upSince_[side].end() && up->second == before.last.time) {
    return;
  }
  // Nor is a gap in which the session fell and came Up again while it could not make its frame:
  // it sent nothing once its state had changed, and its neighbour timed it out for the silence,
  // which the want of a frame excuses. The gap is not one of an Up pair's schedule.
  if (auto const up = upSince_[side].find(now.myDisc);
      up != upSince_[side].end() && up->second > before.last.time &&
      std::ranges::any_of(network_[side].sessions(), [&](Switch::Session const& session) {
        return session->localDisc() == now.myDisc &&
               unframedUntil_(side, session->peer()) >= before.last.time;
      })) {
    return;
  }
  Record const& theirs = *heard;
  Time const since = before.last.time - gap;
  U32 fewest = theirs.last.minRx;
  U32 most = theirs.last.minRx;
  if (theirs.minRxChanged >= since) {
    fewest = std::min(fewest, theirs.previousMinRx);
    most = std::max(most, theirs.previousMinRx);
  }
  // A neighbour that runs a session on each port of an aggregate where we run one speaks to our
  // session from each, and our session keeps to what the last that it heard requires ("the last
  // value of Required Min RX Interval received from the remote system", RFC 5880 6.8.1). Where
  // another of them asked for a longer interval since our packet before, we keep to that until
  // this one speaks again, which brings our packet forward. Only the one that asked for less could
  // tell, and only by a fall, while the modes of the aggregate differ: a mismatch for which its
  // sessions may fall as it is.
  for (auto const& [named, other] : heardBy_[side]) {
    if (named.second == now.myDisc && named.first != now.yourDisc &&
        other.last.time > before.last.time) {
      most = std::max(most, other.last.minRx);
    }
  }
  // A neighbour that lowers what it requires still times us out by the interval before until its
  // Poll has ended: "If bfd.RequiredMinRxInterval is reduced and bfd.SessionState is Up, the
  // previous value of bfd.RequiredMinRxInterval MUST be used when calculating the Detection Time
  // for the remote system until the Poll Sequence described above has terminated" (RFC 5880
  // 6.8.3). Only a Final of ours ends it, and that answers a Poll, which says the new interval
  // again. So where only an agent or an engine of ours that has gone since heard it, in a packet
  // sent at once ahead of the Poll, the pace may stay as slow as before until the neighbour speaks
  // again: that is the interval by which the neighbour still times us out.
  if (theirs.last.minRx < theirs.previousMinRx && theirs.lastStart < starts_[side] &&
      before.lastFinal < theirs.minRxChanged) {
    most = std::max(most, theirs.previousMinRx);
  }
  // A take-over that lost what its side had yet to store of a conversation that had just agreed
  // another interval paces it by what the standby knew: by the engine's frames until the new agent
  // has taken over, and then until the neighbour next speaks to it. That is the store's lag, in
  // which a switchover is not hitless, and a fall of these sessions is excused for as long. Where
  // the neighbour had asked for a longer interval, it hears us at the pace before until then, and
  // times us out by the longer one, so no session falls for it. The packet that the neighbour's
  // first one since then brings forward ends a gap that was kept by what the standby knew.
  // What the standby knew is what the store held, which may be what the neighbour required at any
  // moment of the lag: the neighbour may have changed it more than once in that while, as when its
  // operator changes the intervals of every session and then those of one aggregate in one turn.
  // Where the take-over before this one lost the store too, and the neighbour said nothing to the
  // process that came of it until that process had no time left to store it, the store held what
  // the standby before knew, and so does this standby: each change that the neighbour made since
  // was heard only by an agent that died before it could store it. The neighbour's next packet to
  // the new engine holds us to what it requires.
  // That holds beyond the aftermath of the loss for as long as nothing of the neighbour's has
  // reached us since, as when the link towards us dies with the take-over: no process of ours has
  // heard what the neighbour asked for since the store last held it, and none can until its next
  // packet arrives. The neighbour hears us at the pace before, which keeps its session Up, and
  // times us out by the interval that it asked for, so no session falls for it until the silence
  // towards us times ours out.
  bool const unheardSinceStart =
      theirs.lastStart < starts_[side] ||
      (theirs.last.time == now.time && theirs.previousStart < starts_[side]);
  auto const unstored = [&] {
    return network_[side].supervisor().running() &&
           std::ranges::any_of(network_[side].sessions(), [&](Switch::Session const& session) {
             return session->localDisc() == now.myDisc &&
                    (forgot(side, session->peer(), now.time) ||
                     (unheardSinceStart && theirs.last.time < lostAt_[side] &&
                      forgotten_[side].first.contains(
                          &network_.conversationOf(side, session->peer()))));
           });
  };
  if ((network_[side].supervisor().standby() || unheardSinceStart) && unstored()) {
    auto const [least, longest] = theirs.requiredSince(lostSince_[side]);
    U32 const stored = theirs.storedAsOf == Time::max() ? theirs.previousMinRx
                                                        : theirs.requiredAsOf(theirs.storedAsOf);
    fewest = std::min({fewest, theirs.previousMinRx, least, stored});
    most = std::max({most, theirs.previousMinRx, longest, stored});
  }
  // A slower pace that the neighbour asked for while no agent of ours read its engine, which then
  // went with a take-over, is known to no process that is left: nothing could store it. The
  // standby's engine keeps to what the neighbour requires from its next packet on ("the last
  // value of Required Min RX Interval received from the remote system", RFC 5880 6.8.1), and the
  // standby sends at the pace that it knew until then. The neighbour hears us faster than it asked
  // for a while, and times us out by the longer interval, so no session falls for it.
  // The neighbour may have changed it more than once in that while: the standby knew the interval
  // in force as our agent last read. That is the one of a packet that arrived at that very instant,
  // which the agent read and stored, or the one before it where the store lost that packet. Until
  // the neighbour speaks again, each take-over after that starts from what the one before knew, and
  // so no better.
  for (auto const& [unreadFrom, tookOver] : unread_[side]) {
    if (theirs.minRxChanged >= unreadFrom && theirs.minRxChanged <= tookOver &&
        theirs.last.time <= tookOver) {
      fewest =
          std::min({fewest, theirs.requiredBefore(unreadFrom), theirs.requiredAsOf(unreadFrom)});
    }
  }
  Time const slowest = micros(std::max({before.last.minTx, now.minTx, most}));
  std::string const what =
      fmt::format("{:.3f} {} {}: {:.1f} ms between packets, where the neighbour requires {} us "
                  "and we desire {} us",
                  Testing::inSeconds(now.time), network_[side].name(), nameOf(side, now.myDisc),
                  inMilliseconds(gap), theirs.last.minRx, now.minTx);
  if (static_cast<double>(gap.count()) <
      leastJitter * static_cast<double>(micros(fewest).count())) {
    ADD_FAILURE() << "Sends faster than the neighbour allows: " << what;
  }
  if (gap > slowest && !unaddressedSince(side, now.myDisc, before.last.time)) {
    ADD_FAILURE() << "Sends slower than it may: " << what;
  }
}

// A packet is for the session that its Your Discriminator names (RFC 5880 6.8.6: "If the Your
// Discriminator field is nonzero, it MUST be used to select the session with which this BFD packet
// is associated. If no session is found, the packet MUST be discarded."), as when the neighbour
// still names one that we have since replaced. One that names none is selected by where it comes
// from ("If the Your Discriminator field is zero, the session MUST be selected based on some
// combination of other fields, possibly including source addressing information"): one from an
// address that no session has for its neighbour, as from the one that a neighbour has taken in
// place of its own, reaches none. Nor does it while the agent is dead, for the engine takes only
// packets that name one of its sessions and hands the rest to the agent. The session has then
// heard nothing, and is timed out by what it last heard. Such a packet says Down or AdminDown, or
// it would be discarded, so a session that could take it would be Down at once.
// Either way, a packet reaches no session of another VRF than that of the interface that it came
// in on (an aggregate's, for its ports; tunnelled packets aside), for the engine drops one whose
// discriminator belongs to another VRF. So when an aggregate or its VRF went while our agent was
// away, and its ports stood alone in the default VRF, the session heard nothing meanwhile.
// Nor does a tunnelled packet that comes in after we have lost the address that it was sent to,
// as one that was delayed on the way: the engine takes a tunnel's packets only for an address of
// ours, and the neighbour's packets to an address that we no longer have are no more heard than
// lost ones. The tunnel's session then times out by what it last heard, as it does when they stop.
bool Timing::reaches(Side side, Testing::Frame const& frame) const {
  U32 const disc = frame.bfd.yourDiscU32();
  Switch const& here = network_[side];
  Testing::Device const* const port = here.find(frame.device);
  if (port == nullptr) {
    return false;
  }
  L3::VrfName const vrf(here.interfaceOf(*port).vrf);
  if (frame.tunnelDst && !here.isLocal(here.interfaceOf(*port).vrf, *frame.tunnelDst)) {
    return false;
  }
  auto const takenIn = [&](L3::VrfName const& its) { return frame.tunnelDst || its == vrf; };
  if (!here.supervisor().running()) {
    auto const known = vrfOf_[side].find(disc);
    return disc != 0 && (known == vrfOf_[side].end() || takenIn(known->second));
  }
  return std::ranges::any_of(here.sessions(), [&](Switch::Session const& session) {
    bool const named = disc != 0 ? session->localDisc() == disc : session->peer().ip == frame.src;
    return named && takenIn(session->peer().vrf);
  });
}

// One that names none is taken by the source address and the link that it came in on, and on an
// aggregate where we run a session on each port, by the session of that port alone.
std::vector<U32> Timing::onOtherPorts(Side side, Testing::Frame const& frame) const {
  std::vector<U32> discs;
  if (frame.bfd.yourDiscU32() != 0 || !network_[side].supervisor().running()) {
    return discs;
  }
  for (Switch::Session const& session : network_[side].sessions()) {
    Bfd::Peer const& peer = session->peer();
    bool const member =
        peer.type == Bfd::SessionType::perLink || peer.type == Bfd::SessionType::perLinkRfc7130;
    if (member && peer.ip == frame.src && peer.intf.stringValue() != frame.device) {
      discs.push_back(session->localDisc());
    }
  }
  return discs;
}

// A member frames its packets to the neighbour's MAC address, and waits for it while the kernel
// has forgotten it: the engine goes on with the last frame, at its pace, and no Final of ours can
// leave either. A neighbour that asked for a faster pace meanwhile has its Poll unanswered, and
// times us out by the interval before it (RFC 5880 6.8.3), so nobody sees the wait. The wait ends
// with the frame that the agent makes as soon as the address is known again, which leaves at once
// and ends a gap that the old pace kept. The neighbour's Poll is still unanswered then, so that
// gap too is within what it times us out by: each gap that began before the member was last found
// waiting is excused, and not only those that end while it still waits.
void Timing::noteUnaddressed(Side side) {
  Switch const& here = network_[side];
  if (!here.supervisor().running()) {
    return;
  }
  for (Switch::Session const& session : here.sessions()) {
    Bfd::Peer const& peer = session->peer();
    Testing::Device const* const port = here.find(peer.intf.stringValue());
    if (peer.type == Bfd::SessionType::perLink && port != nullptr &&
        !here.interfaceOf(*port).neighbours.contains(peer.ip)) {
      unaddressedAt_[side][session->localDisc()] = network_.now();
    }
  }
}

bool Timing::unaddressedSince(Side side, U32 disc, Time since) const {
  auto const found = unaddressedAt_[side].find(disc);
  return found != unaddressedAt_[side].end() && found->second >= since;
}

bool Timing::forgot(Side side, Bfd::Peer const& peer, Time at) const {
  auto const& [forgotten, until] = forgotten_[side];
  return at <= until && forgotten.contains(&network_.conversationOf(side, peer));
}

// The service ACL refuses the session's packets, and the session is Down at once, as the operator
// is told it will be.
bool Timing::denied(Side side, Bfd::Peer const& peer) const {
  Vigild::Config const& config = network_[side].config;
  auto const list = config.serviceAcls.find({Acl::aclTypeOf(peer.ip), peer.vrf});
  if (list == config.serviceAcls.end() || !config.acls.contains(list->second)) {
    return false;
  }
  return std::ranges::any_of(config.acls.at(list->second),
                             [](auto const& rule) { return rule.action == Acl::Action::deny; });
}

Time Timing::lastFinalIn(Conversation const& conversation) const {
  Time last = Time::min();
  for (Side const side : bothSides) {
    if (!network_[side].supervisor().running()) {
      continue;
    }
    for (Switch::Session const& session : network_[side].sessions()) {
      auto const sent = sent_[side].find(session->localDisc());
      if (sent != sent_[side].end() &&
          &network_.conversationOf(side, session->peer()) == &conversation) {
        last = std::max(last, sent->second.lastFinal);
      }
    }
  }
  return last;
}

std::string Timing::nameOf(Side side, U32 disc) const {
  if (!network_[side].supervisor().running()) {
    return fmt::format("discriminator {}", disc);
  }
  for (Switch::Session const& session : network_[side].sessions()) {
    if (session->localDisc() == disc) {
      return session->peer().stringValue();
    }
  }
  return fmt::format("discriminator {}", disc);
}

} // namespace Sim
