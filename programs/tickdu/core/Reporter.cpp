/*
 * Packs netlink messages into datagrams and keeps a queue of them for each pair of channel and
 * port. Reports and replies alike end in `append`, which drops a message that would take the queue
 * past its bound. Nothing reaches a socket until `flush` drains the queues, and one that meets a
 * full socket keeps its order and waits for a later `flush`.
 */
#include "tickdu/core/Reporter.h"

#include <algorithm>

namespace Tickdu {

constexpr std::size_t largestDatagram = 64 << 10;

// Netlink cannot tell a sender that a full socket has room again, so we try, ever more rarely.
constexpr Duration longestPatience = 8 * tick;

void Reporter::forget(ChannelId channel) {
  agents_.erase(channel);
  std::erase_if(queues_, [&](auto const& item) { return item.first.first == channel; });
}

// Without an agent the message is not counted as lost; `append` counts what it drops.
bool Reporter::report(ChannelId channel, Bound bound, nlmsghdr const& header, Pieces body) {
  auto const agent = agents_.find(channel);
  return agent != agents_.end() && append({channel, agent->second}, bound, header, body);
}

void Reporter::reply(Requester const& requester, U16 type, Pieces body) {
  nlmsghdr const header{
      .nlmsg_type = type, .nlmsg_seq = requester.header.nlmsg_seq, .nlmsg_pid = requester.port};
  append({requester.channel, requester.port}, Bound::essential, header, body);
}

void Reporter::acknowledge(Requester const& requester, int error) {
  // Netlink carries the errno negated: ENOENT, 2, goes out as -2, and 0 is a plain
  // acknowledgement.
  reply(requester, NLMSG_ERROR, {Pelix::bytesOf(nlmsgerr{-error, requester.header})});
}

void Reporter::endDatagram(Requester const& requester) {
  if (auto const found = queues_.find({requester.channel, requester.port});
      found != queues_.end()) {
    found->second.lastIsOpen = false;
  }
}

bool Reporter::append(Socket socket, Bound bound, nlmsghdr header, Pieces body) {
  header.nlmsg_len = NLMSG_HDRLEN;
  for (auto const piece : body) {
    header.nlmsg_len += piece.size();
  }
  // A body of 5 bytes behind the 16 of the header gives a length of 21 but takes up 24.
  std::size_t const space = NLMSG_ALIGN(header.nlmsg_len);

  auto& queue = queues_[socket];
  if (queue.bytes + space > static_cast<std::size_t>(bound)) {
    ++counters_.reportsLost;
    return false;
  }
  // `lastIsOpen` implies that there is a last datagram, because `flush` erases a drained queue. A
  // message above the limit still goes whole, in a datagram of its own.
  if (!queue.lastIsOpen || queue.datagrams.back().size() + space > largestDatagram) {
    queue.datagrams.emplace_back();
    queue.lastIsOpen = true;
  }
  auto& datagram = queue.datagrams.back();
  auto const start = datagram.size();
  datagram.resize(start + space);
  auto next = std::ranges::copy(Pelix::bytesOf(header), &datagram[start]).out;
  for (auto const piece : body) {
    next = std::ranges::copy(piece, next).out;
  }
  queue.bytes += space;
  return true;
}

void Reporter::flush(Time now) {
  for (auto item = queues_.begin(); item != queues_.end();) {
    auto& [socket, queue] = *item;
    if (queue.retryAt > now) {
      ++item;
      continue;
    }
    auto const delivery = drain(socket, queue);
    if (delivery == Delivery::socketFull) {
      // From zero the wait grows to 1, 2, 4 and then 8 ms, where it stays until a datagram is
      // delivered.
      queue.patience = std::clamp(2 * queue.patience, tick, longestPatience);
      queue.retryAt = now + queue.patience;
      ++item;
      continue;
    }
    if (delivery == Delivery::socketGone) {
      // Must precede the erasure, since `socket` refers into the item.
      forgetAgent(socket);
    }
    item = queues_.erase(item);
  }
}

Delivery Reporter::drain(Socket socket, Queue& queue) {
  for (; !queue.datagrams.empty(); queue.datagrams.pop_front()) {
    auto const& datagram = queue.datagrams.front();
    auto const delivery = environment_.deliver(socket.first, socket.second, datagram);
    if (delivery != Delivery::delivered) {
      // The refused datagram stays at the front, to be tried first next time.
      return delivery;
    }
    queue.bytes -= datagram.size();
    queue.patience = {};
  }
  return Delivery::delivered;
}

// Whoever binds that port id next need not be an agent.
void Reporter::forgetAgent(Socket socket) {
  // The socket that has gone may be another requester's on the agent's channel.
  if (auto const agent = agents_.find(socket.first);
      agent != agents_.end() && agent->second == socket.second) {
    agents_.erase(agent);
  }
}

Time Reporter::nextFlush() const {
  auto next = never;
  for (auto const& [socket, queue] : queues_) {
    next = std::min(next, queue.retryAt);
  }
  return next;
}

} // namespace Tickdu
