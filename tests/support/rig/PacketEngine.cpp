#include "support/rig/PacketEngine.h"

#include <unistd.h>

#include <cerrno>

#include "tickdu/core/Engine.h"
#include "zem/Activity.h"
#include "zem/Error.h"

namespace Testing {

Zem::Nanoseconds timeNow() {
  return Zem::activityManager().time().monotonic();
}

Zem::Seconds inSeconds(Zem::Nanoseconds time) {
  return std::chrono::duration<Zem::Seconds>(time).count();
}

class PacketEngine::Socket final : public Vigil::EngineSocket {
public:
  struct Waiting {
    Octets datagram;
    Sender sender;
    int error = 0;
  };

  Socket(PacketEngine& engine, std::string netns, std::function<void()> onReadable)
      : netns(std::move(netns)), onReadable(std::move(onReadable)), engine_(engine),
        port_(++engine.lastPort_) {
    engine_.sockets_[port_] = this;
  }
  ~Socket() override { engine_.sockets_.erase(port_); }

  std::string const netns;
  std::function<void()> const onReadable;
  std::deque<Waiting> queue;

private:
  U32 enginePort() const override { return port; }
  std::optional<U32> engineProcess() const override { return port; }
  U32 ownPort() const override { return port_; }

  int send(Pelix::Bytes message) override {
    auto const channel = engine_.channelOf(netns);
    if (!channel || engine_.dead) {
      return ECONNREFUSED;
    }
    if (!engine_.sendErrors.empty()) {
      int const error = engine_.sendErrors.front();
      engine_.sendErrors.pop_front();
      return error;
    }
    if (!engine_.dropRequests) {
      engine_.record(engine_.requests, netns, message);
      engine_.stack_.requested(message);
      engine_.core_->request(*channel, port_, message, timeNow());
      engine_.nextRun_.timeMinIs(Zem::now());
    }
    return 0;
  }

  bool endEngine() override {
    ++engine_.ended;
    engine_.dead = true;
    return true;
  }

  int multicast(Pelix::Bytes message, U32) override {
    engine_.record(engine_.notices, netns, message);
    return 0;
  }

  Received receive(Pelix::MutableBytes buffer) override {
    if (queue.empty()) {
      return {.error = EAGAIN};
    }
    Waiting const first = std::move(queue.front());
    queue.pop_front();
    std::copy_n(first.datagram.begin(), std::min(first.datagram.size(), buffer.size()),
                buffer.begin());
    return {first.error, first.datagram.size(), first.sender.port, first.sender.credentials};
  }

  PacketEngine& engine_;
  Tickdu::Port const port_;
};

class PacketEngine::Access final : public Vigil::EngineAccess {
public:
  explicit Access(PacketEngine& engine) : engine_(engine) {}

private:
  std::unique_ptr<Vigil::EngineSocket> open(Pelix::NamespaceName const& netns,
                                            std::function<void()> onReadable) override {
    return std::make_unique<Socket>(engine_, netns.stringValue(), std::move(onReadable));
  }

  PacketEngine& engine_;
};

PacketEngine::PacketEngine(Stack stack, U64 seed) : stack_(std::move(stack)), seed_(seed) {
  restart();
}

PacketEngine::~PacketEngine() = default;

void PacketEngine::restart() {
  dead = false;
  core_ = std::make_unique<Tickdu::Engine>(static_cast<Environment&>(*this), seed_);
}

Zem::Ptr<Vigil::EngineAccess> PacketEngine::access() {
  return Zem::make<Access>(*this);
}

Pelix::EngineControl::Counters const& PacketEngine::counters() {
  return core_->counters();
}

Vigil::EngineSocket::Credentials PacketEngine::ownCredentials() {
  return {.pid = port, .uid = geteuid()};
}

void PacketEngine::inject(std::string const& netns, Octets datagram, Sender sender) {
  socketIn(netns).queue.push_back({std::move(datagram), std::move(sender)});
}

void PacketEngine::overflow(std::string const& netns) {
  socketIn(netns).queue = {{.error = ENOBUFS}};
}

void PacketEngine::failRead(std::string const& netns, int error) {
  socketIn(netns).queue.push_back({.error = error});
}

PacketEngine::Socket& PacketEngine::socketIn(std::string const& netns) {
  auto const found =
      std::ranges::find(sockets_, netns, [](auto const& entry) { return entry.second->netns; });
  ZEM_ASSERT(found != sockets_.end());
  return *found->second;
}

void PacketEngine::receive(std::string const& netns, Tickdu::Arrival arrival) {
  if (auto const channel = channelOf(netns)) {
    arrival.channel = *channel;
    core_->receive(arrival, timeNow());
    nextRun_.timeMinIs(Zem::now());
  }
}

void PacketEngine::serveOnly(std::vector<std::string> const& namespaces) {
  std::erase_if(namespaces_, [&](auto const& entry) {
    bool const gone = std::ranges::count(namespaces, entry.second) == 0;
    if (gone) {
      core_->detach(entry.first);
    }
    return gone;
  });
  for (std::string const& netns : namespaces) {
    if (!channelOf(netns)) {
      namespaces_[++lastChannel_] = netns;
    }
  }
}

std::optional<Tickdu::ChannelId> PacketEngine::channelOf(std::string const& netns) const {
  for (auto const& [channel, name] : namespaces_) {
    if (name == netns) {
      return channel;
    }
  }
  return std::nullopt;
}

// The sockets take turns, as they do under the real loop.
bool PacketEngine::readOne() {
  Socket* chosen = nullptr;
  Tickdu::Port chosenPort = 0;
  for (auto const& [own, socket] : sockets_) {
    bool const readable = !socket->queue.empty() && socket->netns != heldNamespace;
    if (readable && (!chosen || (chosenPort <= lastRead_ && own > lastRead_))) {
      chosen = socket;
      chosenPort = own;
    }
  }
  if (chosen == nullptr || holdReports) {
    return false;
  }
  lastRead_ = chosenPort;
  Zem::runHandler("a descriptor", chosen->onReadable);
  return true;
}

void PacketEngine::run() {
  core_->run(timeNow());
  Tickdu::Time const next = core_->nextRun();
  nextRun_.timeMinIs(next == Tickdu::never ? Zem::endOfTime : inSeconds(next));
}

void PacketEngine::transmit(std::span<Tickdu::Departure> departures) {
  for (Tickdu::Departure& departure : departures) {
    departure.failed = !stack_.send(namespaces_.at(departure.channel), departure);
  }
}

Tickdu::Delivery PacketEngine::deliver(Tickdu::ChannelId, Tickdu::Port to, Pelix::Bytes datagram) {
  auto const found = sockets_.find(to);
  if (found == sockets_.end()) {
    return Tickdu::Delivery::socketGone;
  }
  record(reports, found->second->netns, datagram);
  found->second->queue.push_back({Octets(datagram.begin(), datagram.end())});
  return Tickdu::Delivery::delivered;
}

bool PacketEngine::isLocalAddress(Tickdu::ChannelId channel,
                                  Pelix::IpGenAddr const& address) const {
  return stack_.isLocal(namespaces_.at(channel), address);
}

void PacketEngine::record(EngineMessages& record, std::string const& netns,
                          Pelix::Bytes datagram) const {
  if (!recording) {
    return;
  }
  for (Pelix::NetlinkMessage const& message : Pelix::NetlinkMessages(datagram)) {
    record.push_back({timeNow(), netns, Octets(message.bytes().begin(), message.bytes().end())});
  }
}

} // namespace Testing
