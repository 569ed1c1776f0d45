// Everything that the engine says, batched into datagrams and queued in order for each socket, so
// that a reader who has stalled holds up nobody else. It also knows which socket is the agent's.
#pragma once

#include <linux/netlink.h>

#include <deque>
#include <initializer_list>
#include <map>
#include <vector>

#include "pelix/EngineControl.h"
#include "tickdu/core/Environment.h"

namespace Tickdu {

using Counters = Pelix::EngineControl::Counters;

struct Requester {
  ChannelId channel;
  Port port;
  nlmsghdr header;
};

// The length of a socket's queue, in bytes, from which a message is dropped instead.
enum class Bound : std::size_t {
  strayPacket = 1 << 20,   // its sender repeats it, if it is genuine
  sessionPacket = 8 << 20, // the session's next packet goes up in its place
  essential = 16 << 20,    // failures, replays and answers: a sync makes up for them
};

class Reporter {
public:
  using Pieces = std::initializer_list<Bytes>;

  Reporter(Environment& environment, Counters& counters)
      : environment_(environment), counters_(counters) {}

  void agentIs(ChannelId channel, Port port) { agents_[channel] = port; }
  void forget(ChannelId channel);

  // To the channel's agent. False if there is none, or the message was dropped.
  bool report(ChannelId channel, Bound bound, nlmsghdr const& header, Pieces body);
  // After what the requester has been told so far. False if the message was dropped.
  bool report(Requester const& requester, Bound bound, nlmsghdr const& header, Pieces body) {
    return append({requester.channel, requester.port}, bound, header, body);
  }

  void reply(Requester const& requester, U16 type, Pieces body);
  void acknowledge(Requester const& requester, int error);

  // The requester's next message starts a new datagram.
  void endDatagram(Requester const& requester);

  void flush(Time now);
  Time nextFlush() const;

private:
  using Socket = std::pair<ChannelId, Port>;

  struct Queue {
    std::deque<std::vector<U8>> datagrams;
    std::size_t bytes = 0;
    bool lastIsOpen = false;
    Duration patience{};
    Time retryAt{};
  };

  bool append(Socket socket, Bound bound, nlmsghdr header, Pieces body);
  Delivery drain(Socket socket, Queue& queue);
  void forgetAgent(Socket socket);

  Environment& environment_;
  Counters& counters_;
  std::map<ChannelId, Port> agents_;
  std::map<Socket, Queue> queues_;
};

} // namespace Tickdu
