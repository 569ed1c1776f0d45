/*
 * Joins switches with wires on one shared clock and lets a test run that clock until a condition
 * holds. The clock fetches waiting messages through the switches' readOne(). A pair of switches is
 * built symmetrically: devices on both sides, then mirrored addresses and neighbours, then wires,
 * then the session requests and the start. The matchers at the end judge a session's published
 * status.
 */
#include "support/Rig.h"

#include <cstdlib>

namespace Bfd {

void PrintTo(Zem::Ptr<PeerStatus const> const& status, std::ostream* out) {
  *out << (status ? fmt::format("{} is {} ({}), its neighbour {}", status->peer(), status->status(),
                                status->localDiag(), status->peerState())
                  : "no session");
}

} // namespace Bfd

namespace Testing {
namespace {

// A missing session fails the match instead of being dereferenced, so it is neither up nor down,
// while the negated matcher accepts it.
MATCHER_P(HasState, state, fmt::format("is{} {}", negation ? " not" : "", state)) {
  return arg && arg->status() == state;
}

MATCHER_P(HasDiagnostic, diagnostic, fmt::format("is{} {}", negation ? " not" : "", diagnostic)) {
  return arg && arg->localDiag() == diagnostic;
}

MATCHER(DoesNotExist, "") {
  return !arg;
}

// Takes the first address of that family in the order they were added, or a default address if
// there is none.
Pelix::IpGenAddr firstAddress(Device const& device, Pelix::AddressFamily af) {
  auto const found = std::ranges::find(device.addresses, af,
                                       [](auto const& address) { return address.address().af(); });
  return found != device.addresses.end() ? found->address() : Pelix::IpGenAddr();
}

} // namespace

Rig::Rig(U64 seed) : random_(seed) {
  setenv("FASTTRAIL_DISABLE", "1", 1);
  // any_of() stops at the first switch whose readOne() returns true, so later switches get their
  // turn only when the earlier ones have nothing to read.
  clock.readerIs([this] { return std::ranges::any_of(switches_, &Switch::readOne); });
}

Rig::~Rig() {
  // Wires go first because they were made from the switches. The log is checked last, so that
  // exceptions from the agents' end count too.
  wires_.clear();
  switches_.clear();
  EXPECT_THAT(log.lines("HANDLER_EXCEPTION"), testing::IsEmpty());
}

Switch& Rig::addSwitch(std::string const& name) {
  // Numbers start at 1 and go into the MAC addresses, so they must stay distinct within 8 bits.
  // Switches and wires draw their seeds from the same generator: adding them in another order
  // gives other seeds.
  return switches_.emplace_back(name, static_cast<U8>(switches_.size() + 1), random_());
}

Wire& Rig::connect(Switch& a, Switch& b, std::string const& device) {
  return wires_.emplace_back(a, b, device, random_());
}

// Both devices must exist. An entry for a known address is overwritten, but one for an address
// that the other side has lost stays.
void Rig::introduce(Switch& a, Switch& b, std::string const& intf) {
  for (auto const& [learner, other] : {std::pair(&a, &b), std::pair(&b, &a)}) {
    Device const& far = other->device(intf);
    for (auto const& address : far.addresses) {
      learner->device(intf).neighbours[address.address()] = far.mac;
    }
    learner->apply();
  }
}

void Rig::replaceMac(Switch& owner, Switch& other, std::string const& intf,
                     Pelix::EthAddr const& mac) {
  owner.device(intf).mac = mac;
  owner.apply();
  introduce(owner, other, intf);
}

// The condition is tested before the deadline, so success exactly at the limit counts. With a
// limit of 3 ms it is tested at 0, 1, 2 and 3 ms; with 0 it is tested once, after the clock has
// settled.
bool Rig::runUntil(std::function<bool()> const& condition, Zem::Nanoseconds limit) {
  Zem::Nanoseconds const deadline = clock.monotonic() + limit;
  clock.settle();
  while (!condition()) {
    if (clock.monotonic() >= deadline) {
      return false;
    }
    clock.advance(1ms);
  }
  return true;
}

Wire& SwitchPair::addLink(std::string const& name, int subnet, std::string const& vrf) {
  for (Switch* const side : {&left, &right}) {
    side->addVrf(vrf);
    side->addInterface(name, {}, vrf);
  }
  address(name, subnet);
  return connect(left, right, name);
}

std::vector<Wire*> SwitchPair::addAggregate(std::string const& name, int subnet,
                                            Bfd::PerlinkMode mode,
                                            std::vector<std::string> const& ports,
                                            std::string const& vrf) {
  for (Switch* const side : {&left, &right}) {
    side->addVrf(vrf);
    side->addAggregate(name, mode, ports, vrf);
  }
  address(name, subnet);
  std::vector<Wire*> wires;
  for (std::string const& port : ports) {
    wires.push_back(&connect(left, right, port));
  }
  return wires;
}

void SwitchPair::address(std::string const& intf, int subnet) {
  for (auto const& [side, host] : {std::pair(&left, 1), std::pair(&right, 2)}) {
    side->addAddress(intf, fmt::format("10.0.{}.{}/24", subnet, host));
    side->addAddress(intf, fmt::format("fd00:{}::{}/64", subnet, host));
  }
  introduce(left, right, intf);
}

void SwitchPair::requestBothWays(std::string const& intf, Pelix::AddressFamily af) {
  left.request(firstAddress(right.device(intf), af).stringValue(), intf);
  right.request(firstAddress(left.device(intf), af).stringValue(), intf);
}

void SwitchPair::start() {
  for (Switch* const side : {&left, &right}) {
    // A test may have started one side earlier, and start() asserts that it is not running.
    if (!side->supervisor().running()) {
      side->start();
    }
  }
  clock.settle();
}

void SwitchPair::bringUp() {
  // Only the left side is examined: a request or tunnel there means that the test has chosen its
  // own sessions for both.
  if (left.config.requests.empty() && left.config.tunnels.empty()) {
    requestBothWays();
  }
  start();
  // A failed assertion leaves only this function, so the caller's test goes on unless it checks
  // for the failure.
  ASSERT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }))
      << testing::PrintToString(left.sessions()) << "\n"
      << testing::PrintToString(right.sessions());
  clock.advance(3s);
}

SessionMatcher IsUp() {
  return HasState(Bfd::OperState::up);
}

SessionMatcher IsDown() {
  return HasState(Bfd::OperState::down);
}

SessionMatcher IsDown(Bfd::BfdDiagnostics diagnostic) {
  return testing::AllOf(IsDown(), HasDiagnostic(diagnostic));
}

SessionMatcher IsInit() {
  return HasState(Bfd::OperState::init);
}

SessionMatcher IsAdminDown() {
  return HasState(Bfd::OperState::adminDown);
}

SessionMatcher IsAbsent() {
  return DoesNotExist();
}

} // namespace Testing
