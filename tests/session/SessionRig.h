// One asynchronous session under a fake demultiplexer, and the neighbour's packets to drive it
// with.
#pragma once

#include <gmock/gmock.h>

#include "session/FakeDemux.h"
#include "session/VxlanTunnelSessionSm.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace Testing {

using namespace std::chrono_literals;
using Bfd::BfdDiagnostics;
using Bfd::HistoryEvent;
using Bfd::OperState;
using Bfd::SessionType;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

constexpr U32 localDisc = 0x1234'0042;
constexpr U32 remoteDisc = 0x0BAD'CAFE;

Pelix::IpGenAddr address(std::string_view text);
Bfd::Peer peerAt(std::string_view ip, SessionType type = SessionType::normal,
                 std::string_view intf = "Ethernet1");

// A control packet from the neighbour; intervals are in microseconds.
struct Control {
  OperState state = OperState::up;
  bool poll = false;
  bool final = false;
  bool demand = false;
  bool authentication = false;
  U8 version = 1;
  U8 mult = 3;
  U32 myDisc = remoteDisc;
  U32 yourDisc = localDisc;
  U32 minTx = 300'000;
  U32 minRx = 300'000;
  U32 echoRx = 0;
  Pelix::UdpPort port = Vigil::bfdControlPort;

  // The body of the message in which the engine hands it up.
  std::vector<U8> message() const;
};

std::vector<U8> receivedMessage(Vigil::BfdPkt const& pkt,
                                Pelix::UdpPort port = Vigil::bfdControlPort);

// One of our echoes as it comes back, from Ethernet1's address to itself, or what claims to be one.
struct EchoReturn {
  Pelix::IpAddr src{10, 0, 0, 1};
  Pelix::IpAddr dst{10, 0, 0, 1};
  Pelix::UdpPort port = Vigil::bfdEchoPort;
  std::optional<Pelix::UdpPort> srcPort; // or the one that the session sends with now
  U32 link = 0;
  U32 excessLength = 0;

  // The body of the message in which the engine hands it up.
  std::vector<U8> message(Pelix::UdpPort sessionPort) const;
};

// Ethernet1 has 10.0.0.1/24 and 2001:db8::1/64. Every step runs the timers that are due.
class SessionRig {
public:
  explicit SessionRig(ManualClock& clock, Bfd::Peer const& peer = peerAt("10.0.0.2"),
                      U32 disc = localDisc);

  // Makes the session as the demultiplexer does. Set up `status` and `demux` first.
  void start(bool syncing = false);
  // Starts it, takes it to the state with its first Poll answered, and forgets how it got there.
  void startIn(OperState state);

  void deliver(Pelix::Bytes body, Vigil::BfdMsgType type);
  void receive(Control const& control);
  void expireDetectionTimer();
  // The peer status goes.
  void withdraw();

  bool alive() const { return demux.sessions.contains(disc); }
  Vigil::AsyncSessionSm& session() const;

  // The names of the requests since the last call, with blanks between them.
  std::string sent();
  std::vector<EngineRequest> all(std::string_view name) const;
  EngineRequest const& last(std::string_view name) const;
  std::vector<Bfd::PeerSnapshot> history() const;
  std::vector<HistoryEvent> events() const;

  ManualClock& clock;
  FakeDemux demux;
  Bfd::Peer const peer;
  U32 const disc;
  Zem::Ptr<Bfd::PeerStatus> const status;
  Zem::Ptr<Bfd::PeerOperInfo> operInfo;
  Zem::Ptr<Ip::IpIntfStatus> const ip;
  Zem::Ptr<Ip6::IntfStatus> const ip6;

private:
  size_t reported_ = 0;
};

struct ClockAndLog {
  ManualClock manualClock;
  LogCapture log;
};

// For tests of several rigs, and of one.
class SessionTableTest : public testing::Test, protected ClockAndLog {};
class SessionTest : public SessionTableTest, protected SessionRig {
protected:
  explicit SessionTest(Bfd::Peer const& peer = peerAt("10.0.0.2"))
      : SessionRig(manualClock, peer) {}
};

} // namespace Testing
