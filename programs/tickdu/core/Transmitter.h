// The table of TX packets and their schedule. It belongs to the engine, and is silent until the TX
// path is declared ready.
#pragma once

#include <random>
#include <unordered_map>
#include <vector>

#include "engine/BfdMsg.h"
#include "tickdu/core/Entry.h"
#include "tickdu/core/Reporter.h"

namespace Tickdu {

struct TxPacket : Entry {
  using Entry::Entry;

  // What the frame shows the session to be.
  enum class Kind : U8 { routed, member, tunnel, echo };

  Kind kind = Kind::routed;
  Pelix::IpGenAddr source;
  Pelix::IpGenAddr destination;
  // The least interval between our packets that the neighbour's last control packet allows.
  Duration required{};
  Vigil::BfdMsgTxSetPacket request; // with the period in force
  std::vector<U8> frame;

  // The session's last packet to go up, and the channel that it went up on, which is not the one
  // that a member sends on. The agent answers each that it accepts with a TX set.
  Fingerprint unanswered{};
  ChannelId reportedOn{};
  Time answerDue{};

  Time lastSent{};
  // The longest Required Min RX Interval that our packets on the wire have asked for since the last
  // one without a Poll or a Final: until the Poll has ended, the neighbour may pace itself by it,
  // even where the frame that we hold now asks for less.
  U32 longestAsked = 0;
  U64 sent = 0;
  U64 errors = 0;
  Spread lateness;
  std::array<U64, 4> sentWithin{}; // late by less than one, two, three periods, and by more
  U32 latches = 0;
  U32 latchErrors = 0;
};

class Transmitter {
public:
  Transmitter(Environment& environment, Counters& counters, U64 seed);

  // An errno, or 0.
  int set(ChannelId channel, Epoch epoch, Vigil::BfdMsgTxSetPacket const& request, Time now);
  void erase(U32 disc) { packets_.erase(disc); }
  void eraseIf(auto const& doomed) {
    std::erase_if(packets_, [&](auto const& item) { return doomed(item.second); });
  }

  void open(Time now);
  // Holds back the packets that are set from now on.
  void close() { open_ = false; }

  // What the neighbour's last control packet requires between ours holds from the moment that it
  // arrives (RFC 5880 6.8.7), whether or not an agent is there to slow us down. Zero holds nothing.
  void require(U32 disc, Duration interval);

  // Turns the packet into its session's word of failure, to leave with the next `run`.
  void latch(U32 disc, Bfd::BfdDiagnostics diagnostic, Time now);

  void run(Time now);
  Time nextRun() const { return timers_.earliest(); }

  // Sent later than a share of their interval after they were due; see ScheduleWatch.
  U64 lateSends() const { return lateSends_; }

  TxPacket* find(U32 disc);
  std::size_t size() const { return packets_.size(); }
  std::unordered_map<U32, TxPacket> const& packets() const { return packets_; }
  Vigil::BfdMsgTxStats stats(U32 disc);
  void replay(Requester const& requester, Reporter& reporter);

private:
  struct Sending {
    TxPacket* packet;
    Duration lateness;
  };

  void send(TxPacket& packet, Time due, Time now);
  void flush(Time now);
  void noteAsked(TxPacket& sent);
  Time nextTime(TxPacket const& packet, Time due, Time now);
  Pelix::Bytes frameAsHeard(TxPacket const& packet);

  Environment& environment_;
  Counters& counters_;
  std::minstd_rand random_;
  bool open_ = false;
  TimerQueue timers_;
  std::unordered_map<U32, TxPacket> packets_;
  std::vector<Departure> departures_; // empty between calls
  std::vector<Sending> sendings_;     // one for each departure
  std::vector<U8> replayed_;          // reused, so that a replay allocates nothing
  U64 lateSends_ = 0;
};

} // namespace Tickdu
