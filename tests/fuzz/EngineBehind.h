// A real engine behind the stand-in for the demultiplexer. It takes each request that the sessions
// send, at the time that they send it, and aborts unless it accepts the request.
#pragma once

#include "session/FakeDemux.h"
#include "tickdu/core/Engine.h"
#include "zem/Clock.h"

namespace Testing {

class EngineBehind final : Tickdu::Environment {
public:
  EngineBehind(FakeDemux& demux, Zem::TimeSource const& clock);
  ~EngineBehind() { demux_.engine = nullptr; }
  EngineBehind(EngineBehind const&) = delete;
  EngineBehind& operator=(EngineBehind const&) = delete;

private:
  void take(L3::VrfName const& vrf, nlmsghdr const& request);

  void transmit(std::span<Tickdu::Departure>) override {}
  Tickdu::Delivery deliver(Tickdu::ChannelId, Tickdu::Port, Pelix::Bytes datagram) override;
  bool isLocalAddress(Tickdu::ChannelId, Pelix::IpGenAddr const&) const override { return true; }

  FakeDemux& demux_;
  Zem::TimeSource const& clock_;
  Tickdu::Engine engine_{*this, 1};
};

} // namespace Testing
