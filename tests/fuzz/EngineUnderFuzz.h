// The engine core alone, holding the entries of the recorded switch or nothing yet. It aborts when
// the engine says something that the agent could not read, answers a request that nobody made, or
// asks to be run again without end.
#pragma once

#include "fuzz/Input.h"
#include "fuzz/Network.h"
#include "tickdu/core/Engine.h"

namespace Testing {

class EngineUnderFuzz final : Tickdu::Environment {
public:
  enum class Start : U8 { empty, recorded };

  explicit EngineUnderFuzz(Input& input, Start start = Start::recorded);

  // Each does one thing, as the input says.
  void receiveFrame();
  void takeRequest();
  void sufferMishap();
  void passTime();

  // Until nothing more is due, so that what the engine answers is seen.
  void run();

private:
  void transmit(std::span<Tickdu::Departure> departures) override;
  Tickdu::Delivery deliver(Tickdu::ChannelId, Tickdu::Port, Pelix::Bytes datagram) override;
  bool isLocalAddress(Tickdu::ChannelId, Pelix::IpGenAddr const& address) const override;

  EngineMessage someRequest();
  void request(Tickdu::ChannelId channel, Tickdu::Port port, Pelix::Bytes datagram);
  bool wasAsked(nlmsghdr const& header) const;

  Input& input_;
  Recording const& recording_ = Recording::get();
  Tickdu::Engine engine_{*this, 1};
  Tickdu::Time now_ = 1000s;
  Tickdu::Delivery delivery_ = Tickdu::Delivery::delivered;
  bool sendsFail_ = false;
  bool floods_;               // the next frame
  std::vector<Octets> asked_; // the datagrams of every request, the recorded entries' first
};

// Completes the IP headers and renews the UDP checksums of a frame that the engine would read.
void mendChecksums(Pelix::MutableBytes frame, Tickdu::Framing framing);

} // namespace Testing
