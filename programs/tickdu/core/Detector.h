// The table of RX sessions and their detection timers. On an expiry it latches the session's TX
// packets and tells the agent, if there is one. It belongs to the engine.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/BfdMsg.h"
#include "tickdu/core/Entry.h"
#include "tickdu/core/Reporter.h"
#include "tickdu/core/Transmitter.h"

namespace Tickdu {

struct RxSession : Entry {
  using Entry::Entry;

  Vigil::BfdMsgRxSetSession request; // with the live `timerActive`
  std::optional<Fingerprint> lastReported;
  // The report of the neighbour's last control packet since the timer was armed, which went up or
  // was meant to, less its Poll and its Final. Its storage is reused, so the steady state allocates
  // nothing.
  std::vector<U8> lastPacket;
  Time silentSince{};
  bool excused = false;        // this silence has been put down to an overrun once already
  bool heardAdminDown = false; // the neighbour's last control packet said it was going down
  U8 heardMult = 0;            // the Detect Mult of the neighbour's last control packet

  Time lastReceived = never;
  U64 received = 0;
  Spread period;
  Time lastChange{};
  U64 passedUp = 0;
  U64 reportsLost = 0;
  U64 timeouts = 0;
  Vigil::BfdMessage<Vigil::BfdMsgSessionFailure> failure;
};

class Detector {
public:
  Detector(Transmitter& transmitter, Reporter& reporter, Counters& counters)
      : transmitter_(transmitter), reporter_(reporter), counters_(counters) {}

  // An errno, or 0.
  int set(ChannelId channel, Epoch epoch, Vigil::BfdMsgRxSetSession const& request, Time now);
  void erase(U32 disc) { sessions_.erase(disc); }
  void eraseIf(auto const& doomed) {
    std::erase_if(sessions_, [&](auto const& item) { return doomed(item.second); });
  }

  // The timer is not moved for each packet: when it fires, it finds out that it is early.
  static void refresh(RxSession& session, Time arrivedAt);
  void noteOverrun(Time now) { lastOverrun_ = now; }
  void hold(Time until) { heldUntil_ = std::max(heldUntil_, until); }

  void run(Time now);
  Time nextRun() const { return std::max(timers_.earliest(), heldUntil_); }

  RxSession* find(U32 disc);
  std::size_t size() const { return sessions_.size(); }
  std::unordered_map<U32, RxSession> const& sessions() const { return sessions_; }
  Vigil::BfdMsgRxStats stats(U32 disc);
  void replay(Requester const& requester);
  void retell(Requester const& requester);

private:
  void examine(RxSession& session, Time now);
  void expire(RxSession& session, Time now);

  Transmitter& transmitter_;
  Reporter& reporter_;
  Counters& counters_;
  Time lastOverrun_ = Time::min();
  Time heldUntil_{};
  TimerQueue timers_;
  std::unordered_map<U32, RxSession> sessions_;
};

} // namespace Tickdu
