// The packet engine without its I/O: it takes requests, frames and the time, and gives frames and
// datagrams to its environment. Whoever owns it hands in all that is waiting, on every channel and
// link, then calls `run`, and does so again when more comes or `nextRun` is reached.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "pelix/EngineControl.h"
#include "pelix/Netlink.h"
#include "tickdu/core/Detector.h"
#include "tickdu/core/Environment.h"
#include "tickdu/core/Receiver.h"
#include "tickdu/core/Reporter.h"
#include "tickdu/core/ScheduleWatch.h"
#include "tickdu/core/Transmitter.h"

namespace Tickdu {

class Engine {
public:
  // The same seed and the same inputs give the same jitter.
  Engine(Environment& environment, U64 seed);
  Engine(Engine const&) = delete;
  Engine& operator=(Engine const&) = delete;

  // A datagram of netlink messages from a sender who may be obeyed.
  void request(ChannelId channel, Port port, Bytes datagram, Time now);

  void receive(Arrival const& arrival, Time arrivedAt) { receiver_.receive(arrival, arrivedAt); }

  // Declares expiries, transmits what is due, replays and sweeps, and delivers what is queued.
  void run(Time now);

  // May lie in the past, or be `never`.
  Time nextRun() const;

  // Forgets a channel's entries and whatever is queued for it.
  void detach(ChannelId channel);

  Counters const& counters();
  // What it holds, for a test to set beside what the agent believes it holds.
  Transmitter const& transmitter() const { return transmitter_; }
  Detector const& detector() const { return detector_; }

  // What follows is for the program, whose sockets are less tidy than a test's.

  // Replays and sweeps that wait for `run`. When this grows, every channel must be read again.
  std::size_t pendingSyncs() const { return syncs_.size(); }

  // Frames were lost on our side up to `now`, so the silence until then proves nothing.
  void noteOverrun(Time now);
  // Frames have reached the machine that cannot be read yet. Transmission goes on.
  void holdExpiries(Time until) { detector_.hold(until); }
  void noteRefusedDatagram() { ++counters_.requestsRefused; }
  // What a second in which the engine did not keep its schedule held, at most every ten seconds.
  std::optional<ScheduleWatch::Figures> checkSchedule(Time now) {
    return scheduleWatch_.check(
        {counters_.sent, transmitter_.lateSends(), counters_.receiveOverruns}, now);
  }

  // The host's requests about namespaces and aggregates, which the owner carries out and answers.
  struct HostRequest {
    Port port;
    Pelix::EngineControl::Request request;
  };
  std::optional<HostRequest> takeHostRequest();
  void answer(HostRequest const& hostRequest, int error);

private:
  // What must not overtake a request that was sent earlier on another channel.
  struct Sync {
    enum class Kind : U8 { replay, sweep };
    Kind kind;
    Requester requester;
    Epoch epoch; // a sweep removes what is older
  };

  using Message = Pelix::NetlinkMessage;

  // An errno, 0 for success, or nothing where the answer comes later.
  using Outcome = std::optional<int>;

  void handle(Requester const& requester, Message const& message, Time now);
  Outcome handleAgentRequest(Requester const& requester, Message const& message, Time now);
  Outcome handleHostRequest(Requester const& requester, Message const& message);
  Outcome handleSync(Requester const& requester, U32 flags);
  void sendStats(Requester const& requester, U32 disc);
  void conclude(Requester const& requester, int error);
  void perform(Sync const& sync);
  void eraseIf(auto const& doomed);

  Counters counters_;
  Reporter reporter_;
  Transmitter transmitter_;
  Detector detector_;
  Receiver receiver_;
  Epoch epoch_ = 0;
  std::vector<Sync> syncs_;
  std::deque<HostRequest> hostRequests_;
  ScheduleWatch scheduleWatch_;
};

} // namespace Tickdu
