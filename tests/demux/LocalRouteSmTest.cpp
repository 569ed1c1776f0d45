/*
 * Drives the state machine that installs one local route for all the peers sharing a local
 * address, with a fake kernel and a manual clock. Requests and withdrawals go in per peer, and the
 * outcome is read from the fake's routes, request count and commands, from the holders kept in the
 * status, and from the log. A change that fails is retried by timer, so tests advance the clock to
 * see a retry or to show that none is pending.
 */
#include "demux/LocalRouteSm.h"

#include <gmock/gmock.h>

#include "support/FakeKernelAccess.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace Vigil {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

Pelix::IpGenAddr ip(char const* text) {
  return *Pelix::IpGenAddr::parse(text);
}

// Its peers are on aggregates that are not routed, so they share the global local address.
struct LocalRoutes : testing::Test {
  LocalRoutes() {
    global->localAddrV4Is(ip("10.9.0.1"));
    start("red");
  }

  // Replaces the state machine alone. The status, the global configuration and the fake kernel's
  // routes stay, so a second call acts as a restart of the agent.
  void start(char const* ns) {
    routes = localRouteSmFactory({vrf, Pelix::NamespaceName(ns), wheel, kernel, status, global,
                                  Zem::make<Bfd::ConfigIntf>(), ipConfig, Zem::make<Ip6::Config>(),
                                  Zem::make<Ip6::Status>(), interfaces});
  }

  void request(Bfd::Peer const& peer) { routes->handleRouteForAddr(peer, true); }
  void withdraw(Bfd::Peer const& peer) { routes->handleRouteForAddr(peer, false); }
  size_t holders() const { return status->vrfLocalRoute(vrf)->route().size(); }

  Testing::ManualClock clock;
  Testing::LogCapture log;
  L3::VrfName const vrf{"red"};
  Bfd::Peer const a{ip("10.0.1.2"), vrf, Pelix::IntfId("po1")};
  Bfd::Peer const b{ip("10.0.2.2"), vrf, Pelix::IntfId("po2")};
  Zem::Ptr<Tumo::TimerWheel> wheel = Zem::make<Tumo::TimerWheel>(10, 1000);
  Zem::Ptr<Testing::FakeKernelAccess> kernel = Zem::make<Testing::FakeKernelAccess>();
  Zem::Ptr<Bfd::StatusPeer> status = Zem::make<Bfd::StatusPeer>();
  Zem::Ptr<Bfd::ConfigGlobal> global = Zem::make<Bfd::ConfigGlobal>();
  Zem::Ptr<Ip::Config> ipConfig = Zem::make<Ip::Config>();
  Zem::Ptr<Interface::AllIntfStatusDir> interfaces = Zem::make<Interface::AllIntfStatusDir>();
  Zem::Ptr<LocalRouteSm> routes;
};

TEST_F(LocalRoutes, SharedRouteStaysUntilItsLastHolderWithdraws) {
  request(a);
  request(a);
  request(b);
  EXPECT_EQ(kernel->routeRequests, 1);

  withdraw(a);
  // Peer a is one holder however often it asks, so withdrawing it twice must not use up b's hold
  // on the route.
  withdraw(a);
  EXPECT_THAT(kernel->routes, ElementsAre("red 10.9.0.1"));
  EXPECT_EQ(holders(), 1U);

  withdraw(b);
  EXPECT_THAT(kernel->routes, IsEmpty());
  EXPECT_EQ(holders(), 0U);
}

TEST_F(LocalRoutes, AddressIsTheInterfacesOrElseTheGlobalOneOfTheFamily) {
  interfaces->intfStatusIs(a.intf)->forwardingModelIs(Interface::ForwardingModel::routed);
  ipConfig->ipIntfConfigIs(a.intf)->addrWithMaskIs(*Pelix::IpAddrWithMask::parse("10.0.1.1/24"));
  Bfd::Peer const v6{ip("2001:db8::2"), vrf, a.intf};
  request(a);
  // The interface has only an IPv4 address and there is no global IPv6 one yet, so this request
  // installs nothing. The peer has to be requested again once an address exists.
  request(v6);
  EXPECT_THAT(kernel->routes, ElementsAre("red 10.0.1.1"));

  global->localAddrV6Is(ip("2001:db8::1"));
  request(v6);
  EXPECT_THAT(kernel->routes, ElementsAre("red 10.0.1.1", "red 2001:db8::1"));
}

TEST_F(LocalRoutes, InstallThatSucceedsOnARetryIsHeldLikeAnyOther) {
  kernel->routeError = EPERM;
  request(a);
  kernel->routeError = 0;
  // Just past the one-second retry interval.
  clock.advance(1010ms);
  EXPECT_THAT(kernel->routes, SizeIs(1));

  request(b);
  // Shows that the retry recorded a as a holder. Otherwise b would seem to be the last one, and
  // the route would go with it.
  withdraw(b);
  EXPECT_THAT(kernel->routes, SizeIs(1));
  withdraw(a);
  EXPECT_THAT(kernel->routes, IsEmpty());
}

TEST_F(LocalRoutes, NewestRequestOverridesAPendingOne) {
  kernel->routeError = EPERM;
  request(a);
  kernel->routeError = 0;
  // The route was never installed, so the withdrawal only cancels the pending retry. The count
  // stays at 1 because no delete is sent either.
  withdraw(a);
  clock.advance(5s);
  EXPECT_EQ(kernel->routeRequests, 1);

  request(a);
  kernel->routeError = EPERM;
  withdraw(a);
  kernel->routeError = 0;
  // The delete for a has failed and waits for its retry. This request must cancel it, or the retry
  // would remove the route that b now needs.
  request(b);
  clock.advance(5s);
  EXPECT_THAT(kernel->routes, ElementsAre("red 10.9.0.1"));
}

TEST_F(LocalRoutes, GivesUpAfterTheRetryLimitAndTriesAgainForTheNextPeer) {
  kernel->routeError = EPERM;
  request(a);
  // Retries come about a second apart, so the limit of 258 is not yet reached and nothing may be
  // logged. After another minute the count has stopped at the first request plus 258 retries, with
  // a single message.
  clock.advance(257s);
  EXPECT_THAT(log.lines(), IsEmpty());
  clock.advance(60s);
  EXPECT_EQ(kernel->routeRequests, 1 + 258);
  EXPECT_THAT(log.lines("BFD_ROUTE_UPDATE_FAILED"),
              ElementsAre(HasSubstr("add route 10.9.0.1 for interface po1 in VRF red failed")));

  kernel->routeError = 0;
  // Giving up is not remembered against the address: the next peer's request goes to the kernel at
  // once.
  request(b);
  EXPECT_THAT(kernel->routes, SizeIs(1));
}

TEST_F(LocalRoutes, RefusedRequestFallsBackToTheRouteTool) {
  global->localAddrV6Is(ip("2001:db8::1"));
  Bfd::Peer const v6{ip("2001:db8::2"), vrf, a.intf};
  kernel->routeError = EPERM;
  // The command succeeds, which completes the change, so the five seconds below bring no retry and
  // each change leaves exactly one command.
  kernel->commandStatus = 0;
  // The space and the semicolon show that the name travels as a single argument. Joining with "|"
  // below makes the argument boundaries visible.
  start("a b;c");
  request(v6);
  // In the default namespace the command runs without the `ip netns exec` prefix.
  start("default");
  request(a);
  withdraw(a);
  clock.advance(5s);

  std::vector<std::string> commands;
  for (auto const& arguments : kernel->commands) {
    commands.push_back(fmt::to_string(fmt::join(arguments, "|")));
  }
  EXPECT_THAT(commands,
              ElementsAre("sudo|ip|netns|exec|a "
                          "b;c|ip|-6|route|add|table|local|local|2001:db8::1|dev|lo|proto|boot",
                          "sudo|ip|route|add|table|local|local|10.9.0.1|dev|lo|proto|boot",
                          "sudo|ip|route|del|table|local|local|10.9.0.1|dev|lo|proto|boot"));
}

TEST_F(LocalRoutes, VanishedNamespaceIsAFailedChange) {
  kernel->vanishedNamespaces = {"red"};
  start("red");
  request(a);
  clock.advance(3s);
  kernel->vanishedNamespaces = {};
  // The namespace is back, and the next retry has to reach it even though it was gone when the
  // state machine started.
  clock.advance(1010ms);
  EXPECT_THAT(kernel->routes, SizeIs(1));

  kernel->vanishedNamespaces = {"red"};
  withdraw(a);
  // The one request is the retry that succeeded. While the namespace is gone, neither a route
  // request nor the fallback command is tried.
  EXPECT_EQ(kernel->routeRequests, 1);
  EXPECT_THAT(kernel->commands, IsEmpty());
}

TEST_F(LocalRoutes, WithdrawingARouteThatIsAlreadyGoneSucceedsAtOnce) {
  request(a);
  kernel->routes.clear(); // by someone else, while no agent ran
  start("red");
  withdraw(a);
  clock.advance(5s);

  // One add and one delete. That the delete finds no route counts as success, so there is no
  // fallback, retry or message, and the holder is dropped.
  EXPECT_EQ(kernel->routeRequests, 2);
  EXPECT_THAT(kernel->commands, IsEmpty());
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_EQ(holders(), 0U);
}

TEST_F(LocalRoutes, AddressThatChangedDuringARestartLeavesNoRouteBehind) {
  request(a);
  request(b);
  start("red");
  request(b);
  EXPECT_THAT(kernel->commands, IsEmpty()) << "finding the route there is no failure";

  start("red");
  global->localAddrV4Is(ip("10.9.0.7"));
  request(a);
  EXPECT_THAT(kernel->routes, ElementsAre("red 10.9.0.1", "red 10.9.0.7"));
  request(b);
  EXPECT_THAT(kernel->routes, ElementsAre("red 10.9.0.7"));
}

} // namespace
} // namespace Vigil
