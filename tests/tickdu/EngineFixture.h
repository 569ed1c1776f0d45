// The engine's core on a hand-driven clock, with the test as its agent and its neighbour.
#pragma once

#include <gmock/gmock.h>

#include <map>
#include <vector>

#include "engine/BfdMsg.h"
#include "engine/BfdPkt.h"
#include "tickdu/core/Engine.h"

namespace Tickdu {

using namespace std::chrono_literals;
using Buffer = std::vector<U8>;

constexpr Port agentPort = 100;
constexpr ChannelId red = 1;
constexpr U32 eth1 = 3;

// An IPv4 control packet, Up, from the neighbour's discriminator 99.
struct TestPacket {
  explicit TestPacket(U32 yourDisc);

  Buffer ip() const;
  Buffer ethernet() const;
  Buffer tunnelled() const;
  TestPacket& header(auto const& change) {
    auto word = control.header();
    change(word);
    control.headerIs(word);
    return *this;
  }

  Pelix::IpAddr src{10, 0, 0, 2};
  Pelix::IpAddr dst{10, 0, 0, 1};
  U8 ttl = 255;
  Pelix::UdpPort srcPort = 49152;
  Pelix::UdpPort dstPort = Vigil::bfdControlPort;
  Vigil::BfdPkt control;
};

// A request whose fields a test may change before it is turned into bytes.
template <class Body> struct TestRequest {
  Buffer bytes(U32 seq = 0) const {
    nlmsghdr const header{static_cast<U32>(sizeof(nlmsghdr) + sizeof body + trailer.size()),
                          Body::nlType, NLM_F_REQUEST | NLM_F_ACK, seq};
    Buffer bytes;
    for (Bytes piece : {Pelix::bytesOf(header), Pelix::bytesOf(body), Bytes(trailer)}) {
      bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return bytes;
  }

  Body body;
  Buffer trailer;
};

using TxSet = TestRequest<Vigil::BfdMsgTxSetPacket>;
using RxSet = TestRequest<Vigil::BfdMsgRxSetSession>;

// It latches to Down at one second.
TxSet txSet(U32 disc, Duration period, Buffer frame = {}, Framing framing = Framing::ip);
// With multiplier 3, and latching the TX packet of the same discriminator; both say diagnostic 1.
RxSet rxSet(U32 disc, Duration period);
TestRequest<Vigil::BfdMsgChannelSync> syncRequest(U32 flags);

template <class Body> TestRequest<Body> about(U32 disc) {
  TestRequest<Body> request;
  request.body.headerIs(disc);
  return request;
}

class EngineFixture : public testing::Test, private Environment {
protected:
  struct Sent {
    Vigil::BfdPkt const& control() const {
      return *Pelix::overlay<Vigil::BfdPkt>(frame, frame.size() - sizeof(Vigil::BfdPkt));
    }

    Time time;
    Buffer frame;
  };

  struct Said {
    template <class Body> Body const& body() const {
      return *Pelix::overlay<Body>(bytes, sizeof(nlmsghdr));
    }
    U32 firstWord() const { return body<Pelix::Unaligned<U32>>().value(); }

    ChannelId channel;
    Port port;
    std::size_t datagram;
    U16 type;
    Buffer bytes;
  };

  // The errno of the answer, which is kept out of `said`.
  int ask(Bytes datagram, ChannelId channel = defaultChannel, Port port = agentPort);
  template <class Body>
  void tell(TestRequest<Body> const& request, ChannelId channel = defaultChannel) {
    ASSERT_EQ(ask(request.bytes(), channel), 0);
  }
  void openTxPath() { tell(about<Vigil::BfdMsgTxPathReady>(0)); }

  // Whether the agent heard of it.
  bool hear(Buffer const& frame, Arrival arrival = {.ifIndex = eth1});
  void advance(Duration duration);

  // Removes what was said of one type, and gives the discriminators.
  std::vector<U32> take(U16 type);
  Vigil::BfdMsgRxStats rxStats(U32 disc);

  Time now = 1000s + 137us;
  Engine engine{*this, 1};
  std::vector<Sent> sent;
  std::vector<Said> said;
  std::map<Port, Delivery> sockets; // those not listed take everything
  bool linkWorks = true;

private:
  void transmit(std::span<Departure> departures) override;
  Delivery deliver(ChannelId channel, Port port, Bytes datagram) override;
  bool isLocalAddress(ChannelId, Pelix::IpGenAddr const&) const override { return true; }

  std::size_t datagrams_ = 0;
};

} // namespace Tickdu
