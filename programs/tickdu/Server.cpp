#include "tickdu/Server.h"

#include "tickdu/Messages.h"
#include "tickdu/System.h"

namespace Tickdu {
namespace {

// A burst of requests takes turns with the timers.
constexpr std::size_t requestsPerTurn = 128;

// Without real-time priority the kernel may oversleep by up to 0.5%, so a long sleep stops short.
timespec timeoutOf(Duration sleep) {
  sleep = std::max(sleep > 5 * tick ? sleep - sleep / 100 : sleep, Duration::zero());
  return {sleep / std::chrono::seconds(1), nanosecondsOf(sleep)};
}

} // namespace

void Server::run(Zem::Descriptor const& stop) {
  for (wait(stop); polled_.front().revents == 0; wait(stop)) {
    readSockets();
    // Taken before the rings are read, so that no stall of ours can pass for a neighbour's silence.
    auto const now = monotonicNow();
    allowForPause(now);
    readFrames(now);
    engine_.run(now);
    if (auto const strain = engine_.checkSchedule(now)) {
      BFD_ENGINE_OVERLOADED(strain->late, strain->sent, strain->overruns);
    }
    switch_.serveHost(engine_);
  }
}

void Server::wait(Zem::Descriptor const& stop) {
  auto const now = monotonicNow();
  auto const wakeUp = nextWakeUp(now);
  expectedAt_ = std::max(wakeUp, framesReadAt_);
  polled_.assign(1, {stop.get(), POLLIN});
  polled_.push_back({door_.descriptor(), POLLIN});
  for (auto const& [channel, space] : switch_.namespaces()) {
    polled_.push_back({space->topology.descriptor(), POLLIN});
    polled_.push_back({space->firewall.descriptor(), POLLIN});
    for (auto const& control : space->controls) {
      polled_.push_back({control.descriptor(), POLLIN});
      polled_.push_back({control.lifeline(), 0}); // a hang-up is always reported
    }
  }
  // A frame can wait for a tick: it carries its time. Waking up for each would cost more than it.
  if (wakeUp > now + tick) {
    for (auto const& [channel, space] : switch_.namespaces()) {
      polled_.push_back({space->ring.descriptor(), POLLIN});
      polled_.push_back({space->port.descriptor(), POLLIN});
    }
  }
  auto const timeout = timeoutOf(wakeUp - now);
  ppoll(polled_.data(), polled_.size(), &timeout, nullptr);
}

Time Server::nextWakeUp(Time now) const {
  bool const reloading = std::ranges::any_of(switch_.namespaces(), [](auto const& item) {
    return item.second->topology.descriptor() < 0;
  });
  bool const watchful = framesFlowing_ || reloading || switch_.busyForHost();
  return std::min(engine_.nextRun(), watchful ? (now / tick + 1) * tick : never);
}

// If the whole machine stood still, what came meanwhile has not even reached the rings. Never twice
// running, or an engine that is always late would detect nothing.
void Server::allowForPause(Time now) {
  paused_ = !paused_ && now - expectedAt_ > 5 * tick;
  if (paused_) {
    engine_.holdExpiries(now + 3 * tick);
  }
}

void Server::readSockets() {
  auto const& door = polled_[1];
  auto polled = polled_.begin() + 2;
  for (auto const& [channel, space] : switch_.namespaces()) {
    auto const& topology = *polled++;
    auto const& firewall = *polled++;
    if (topology.revents != 0 || topology.fd < 0) {
      space->followKernel();
    }
    if (firewall.revents != 0) {
      space->followFirewall();
    }
    std::vector<int> hungUp;
    for (auto& control : space->controls) {
      auto const& readable = *polled++;
      auto const& lifeline = *polled++;
      // What a peer sent before it went still counts.
      if (readable.revents != 0 || lifeline.revents != 0) {
        readRequests(*space, control,
                     lifeline.revents != 0 ? ControlSocket::capacity : requestsPerTurn);
      }
      if (lifeline.revents != 0) {
        hungUp.push_back(control.lifeline());
      }
    }
    std::erase_if(space->controls, [&](ControlSocket const& control) {
      return std::ranges::find(hungUp, control.lifeline()) != hungUp.end();
    });
  }
  if (door.revents != 0) {
    while (auto visitor = door_.admit()) {
      switch_.admit(std::move(*visitor));
    }
  }
  // Channels are unordered against each other, and a sync counts on all that was sent before it.
  for (std::size_t seen = 0; seen != engine_.pendingSyncs();) {
    seen = engine_.pendingSyncs();
    for (auto const& [channel, space] : switch_.namespaces()) {
      for (auto& control : space->controls) {
        readRequests(*space, control, ControlSocket::capacity);
      }
    }
  }
}

void Server::readRequests(Namespace& space, ControlSocket& control, std::size_t limit) {
  for (; limit > 0; --limit) {
    auto const datagram = control.receive(buffer_);
    if (!datagram) {
      return;
    }
    if (datagram->acceptable) {
      engine_.request(space.channel, datagram->sender, datagram->bytes, monotonicNow());
    } else {
      engine_.noteRefusedDatagram();
    }
  }
}

void Server::readFrames(Time now) {
  // In this order, a delay between the two readings makes frames seem younger, never older.
  auto const wallClock = std::chrono::system_clock::now().time_since_epoch();
  auto const wallClockLead = wallClock - monotonicNow();
  framesFlowing_ = false;
  for (auto const& [channel, space] : switch_.namespaces()) {
    readFrames(*space, now, wallClockLead);
    readPort(*space, now, wallClockLead);
  }
  framesReadAt_ = now;
}

void Server::readFrames(Namespace& space, Time now, Duration wallClockLead) {
  for (std::size_t count = 0; count < space.ring.slots(); ++count) {
    auto const frame = space.ring.take();
    if (!frame) {
      if (space.ring.blocked()) {
        engine_.holdExpiries(now + tick / 10);
        framesFlowing_ = true;
      }
      return;
    }
    receive(switch_.arrivalOf(space, *frame), frame->wallClock - wallClockLead, now);
    space.ring.release();
    framesFlowing_ = true;
  }
  engine_.noteOverrun(monotonicNow());
}

void Server::readPort(Namespace& space, Time now, Duration wallClockLead) {
  std::size_t count = 0;
  for (bool more = true; more && count < space.ring.slots();) {
    auto const packets = space.port.receive();
    for (auto const& packet : packets) {
      receive(switch_.arrivalOf(space, packet), packet.wallClock - wallClockLead, now);
    }
    count += packets.size();
    more = packets.size() == ControlPort::batchSize;
  }
  // A socket that held less than a batch was not full, whatever it refused.
  if (count >= space.ring.slots() || (count >= ControlPort::batchSize && space.port.takeLoss())) {
    engine_.noteOverrun(monotonicNow());
  }
}

// The wall clock can be set, so its word is kept within what we know.
void Server::receive(std::optional<Arrival> const& arrival, Time stamp, Time now) {
  if (arrival) {
    engine_.receive(*arrival, stamp > now ? monotonicNow() : std::max(stamp, framesReadAt_));
  }
}

} // namespace Tickdu
