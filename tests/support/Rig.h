// Whole switches in one process: each the real agent and the real engine core, joined at the
// netlink bytes, with wires between them and a clock that the test drives.
#pragma once

#include <gmock/gmock.h>

#include <deque>

#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/rig/Switch.h"
#include "support/rig/Wire.h"

namespace Bfd {

void PrintTo(Zem::Ptr<PeerStatus const> const& status, std::ostream* out);

} // namespace Bfd

namespace Testing {

using namespace std::chrono_literals;

class Rig {
public:
  // The same seed and the same steps give the same run.
  explicit Rig(U64 seed = 1);
  // Fails the test if a handler threw, which the loop only logs.
  ~Rig();

  // Its agent is not started. Left so, it is a far end that only returns echoes.
  Switch& addSwitch(std::string const& name);

  // Joins the devices of that name, whenever both exist. `a` is the wire's left end.
  Wire& connect(Switch& a, Switch& b, std::string const& device);

  // Each learns the other's addresses on that interface as neighbours.
  static void introduce(Switch& a, Switch& b, std::string const& intf);
  // The device of `owner` takes another MAC address, and both learn their neighbours anew.
  static void replaceMac(Switch& owner, Switch& other, std::string const& intf,
                         Pelix::EthAddr const& mac);

  // False if the condition still fails after `limit`.
  bool runUntil(std::function<bool()> const& condition, Zem::Nanoseconds limit = 10s);

  ManualClock clock;
  LogCapture log;

private:
  std::mt19937_64 random_;
  std::deque<Switch> switches_;
  std::deque<Wire> wires_;
};

// Two switches joined by eth1: 10.0.0.1/24 and fd00::1/64 on the left, .2 and ::2 on the right.
// Their agents run once `start` or `bringUp` is called; until then a test only prepares.
class SwitchPair : public Rig {
public:
  using Rig::Rig;

  // Another link: "eth2", 2 gives 10.0.2.1/24 and fd00:2::1/64 on the left. Makes the VRF if need
  // be.
  Wire& addLink(std::string const& name, int subnet, std::string const& vrf = "default");
  // The same for an aggregate. Returns the wires of its ports.
  std::vector<Wire*> addAggregate(std::string const& name, int subnet, Bfd::PerlinkMode mode,
                                  std::vector<std::string> const& ports,
                                  std::string const& vrf = "default");

  // Each side requests the other on that interface.
  void requestBothWays(std::string const& intf = "eth1",
                       Pelix::AddressFamily af = Pelix::AddressFamily::ipv4);

  void start();
  // Starts both, with an IPv4 session on eth1 if nothing is requested, and returns when every
  // session is Up and has had time to finish its Poll sequence.
  void bringUp();

  Switch& left = addSwitch("left");
  Switch& right = addSwitch("right");
  Wire& wire = addLink("eth1", 0);

private:
  void address(std::string const& intf, int subnet);
};

class TwoSwitches : public testing::Test, public SwitchPair {};

// For what Switch::session returns, which is null when there is no session.
using SessionMatcher = testing::Matcher<Zem::Ptr<Bfd::PeerStatus const> const&>;
SessionMatcher IsUp();
SessionMatcher IsDown();
SessionMatcher IsDown(Bfd::BfdDiagnostics diagnostic);
SessionMatcher IsInit();
SessionMatcher IsAdminDown();
SessionMatcher IsAbsent();

} // namespace Testing
