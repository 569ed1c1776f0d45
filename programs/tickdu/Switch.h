// The namespaces that the engine serves, and the aggregates that reach from the default one into
// the others: the core's environment on a real machine. It carries out the host's requests.
#pragma once

#include <future>
#include <map>

#include "tickdu/Namespace.h"
#include "tickdu/core/Engine.h"

namespace Tickdu {

class Switch final : public Environment {
public:
  using Namespaces = std::map<ChannelId, std::unique_ptr<Namespace>>;

  Switch();

  Namespaces const& namespaces() const { return namespaces_; }

  // Takes the visitor's socket, in the namespace that it was made in, and answers it.
  void admit(Door::Visitor visitor);

  // Nothing for a frame that is not addressed to us, or that has already been seen on its port.
  std::optional<Arrival> arrivalOf(Namespace const& space, ReceiveRing::Frame const& frame) const;
  std::optional<Arrival> arrivalOf(Namespace const& space, ControlPort::Packet const& packet) const;

  // Goes as far with the host's requests as it can without waiting, one at a time.
  void serveHost(Engine& engine);
  bool busyForHost() const { return job_.has_value(); }

  void transmit(std::span<Departure> departures) override;
  Delivery deliver(ChannelId channel, Port port, Bytes datagram) override;
  bool isLocalAddress(ChannelId channel, Pelix::IpGenAddr const& address) const override;

private:
  // Where an aggregate of the default namespace does its routing.
  struct Aggregate {
    ChannelId channel;
    U32 ifIndex;
    Port declaredBy;
  };

  // Namespaces being closed, and perhaps one opened, on another thread.
  struct Job {
    Engine::HostRequest request;
    std::future<std::unique_ptr<Namespace>> opened;
  };

  std::optional<Arrival> onMember(Namespace const& space, Link const& port, Arrival arrival,
                                  bool accepted) const;
  bool standsForAggregate(ChannelId channel, U32 ifIndex) const;

  void begin(Engine& engine, Engine::HostRequest const& hostRequest);
  void attach(Engine& engine, Engine::HostRequest const& hostRequest);
  int setAggregate(Engine::HostRequest const& hostRequest);
  void replace(Engine& engine, Engine::HostRequest const& hostRequest, auto const& doomed,
               std::optional<Pelix::NamespaceName> toOpen = std::nullopt);
  void finishJob(Engine& engine);
  Namespace* find(Pelix::NamespaceName const& name) const;

  Namespaces namespaces_;
  ChannelId lastChannel_ = defaultChannel;
  std::map<U32, Aggregate> aggregates_;
  std::optional<Job> job_;
};

} // namespace Tickdu
