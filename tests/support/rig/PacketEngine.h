// The real engine core of one supervisor, on the activity loop's clock, with the agent's sockets in
// memory. Like the program, it outlives the agent.
#pragma once

#include <deque>
#include <map>
#include <memory>

#include "demux/EngineAccess.h"
#include "engine/BfdMsg.h"
#include "pelix/EngineControl.h"
#include "support/rig/Frame.h"
#include "tickdu/core/Environment.h"

namespace Tickdu {
class Engine;
}

namespace Testing {

Zem::Nanoseconds timeNow();
Zem::Seconds inSeconds(Zem::Nanoseconds time);

// One netlink message that passed between the agent and the engine.
struct EngineMessage {
  U16 type() const { return Pelix::NetlinkMessage::parse(bytes)->type(); }
  // Null for a message of another type.
  template <class Body> Body const* as() const {
    return type() == Body::nlType ? Vigil::bodyOf<Body>(*Pelix::NetlinkMessage::parse(bytes))
                                  : nullptr;
  }

  Zem::Nanoseconds time;
  std::string netns;
  Octets bytes;
};

using EngineMessages = std::vector<EngineMessage>;

// The bodies of one type, in order, without what follows them.
template <class Body> std::vector<Body> bodies(EngineMessages const& messages) {
  std::vector<Body> found;
  for (EngineMessage const& message : messages) {
    if (Body const* const body = message.as<Body>()) {
      found.push_back(*body);
    }
  }
  return found;
}

class PacketEngine final : Tickdu::Environment {
public:
  static constexpr U32 port = 4242;

  // Who put a datagram into the agent's socket: by default the engine, which runs as our user
  // under a process id equal to its port.
  struct Sender {
    U32 port = PacketEngine::port;
    std::optional<Vigil::EngineSocket::Credentials> credentials = ownCredentials();
  };
  static Vigil::EngineSocket::Credentials ownCredentials();

  // What lies beneath the engine.
  struct Stack {
    std::function<bool(std::string const& netns, Tickdu::Departure const&)> send;
    std::function<bool(std::string const& netns, Pelix::IpGenAddr const&)> isLocal;
    // Told of each request that the agent hands the engine, recorded or not.
    std::function<void(Pelix::Bytes message)> requested = [](Pelix::Bytes) {};
  };

  PacketEngine(Stack stack, U64 seed);
  virtual ~PacketEngine();

  // For a test. It may clear the records.
  EngineMessages requests; // from the agent
  EngineMessages reports;  // to the agent
  EngineMessages notices;  // from the agent, to the multicast groups
  bool recording = true;

  Pelix::EngineControl::Counters const& counters();
  Tickdu::Engine const& core() const { return *core_; }
  // While set, the agent's sockets fill and it reads nothing.
  bool holdReports = false;
  // The same for the socket in one namespace.
  std::string heldNamespace;
  // What the agent's next sends fail with, one each.
  std::deque<int> sendErrors;
  // While set, the engine hears nothing of what the agent sends.
  bool dropRequests = false;
  // How often the agent has killed the engine for taking no request. Until the next restart() it
  // is dead: it refuses what the agent sends.
  unsigned ended = 0;
  bool dead = false;
  // Puts a datagram into the agent's socket in that namespace.
  void inject(std::string const& netns, Octets datagram) { inject(netns, std::move(datagram), {}); }
  void inject(std::string const& netns, Octets datagram, Sender sender);
  // Loses what waits in that socket, whose next read then fails with ENOBUFS.
  void overflow(std::string const& netns);
  // Puts a read that fails so into that socket, and loses nothing.
  void failRead(std::string const& netns, int error);
  std::size_t openSockets() const { return sockets_.size(); }

  // For the supervisor.
  Zem::Ptr<Vigil::EngineAccess> access();
  void receive(std::string const& netns, Tickdu::Arrival arrival);
  void serveOnly(std::vector<std::string> const& namespaces);
  // As a new process.
  void restart();
  bool readOne();

private:
  class Socket;
  class Access;

  void transmit(std::span<Tickdu::Departure> departures) override;
  Tickdu::Delivery deliver(Tickdu::ChannelId channel, Tickdu::Port to,
                           Pelix::Bytes datagram) override;
  bool isLocalAddress(Tickdu::ChannelId channel, Pelix::IpGenAddr const& address) const override;

  std::optional<Tickdu::ChannelId> channelOf(std::string const& netns) const;
  Socket& socketIn(std::string const& netns);
  void record(EngineMessages& record, std::string const& netns, Pelix::Bytes datagram) const;
  void run();

  Stack const stack_;
  U64 const seed_;
  std::unique_ptr<Tickdu::Engine> core_;
  std::map<Tickdu::ChannelId, std::string> namespaces_{{Tickdu::defaultChannel, Pelix::DEFAULT_NS}};
  Tickdu::ChannelId lastChannel_ = Tickdu::defaultChannel;
  std::map<Tickdu::Port, Socket*> sockets_;
  Tickdu::Port lastPort_ = port;
  Tickdu::Port lastRead_ = 0;
  Zem::Timer nextRun_{[this] { run(); }};
};

} // namespace Testing
