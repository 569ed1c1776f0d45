/*
 * Exercises the real kernel access: routes, device settings and commands are changed through one
 * call and then checked through another, by a shell command or a repeated request. Tests that
 * change kernel state run inside Testing::inPrivateNamespaces, and those that need the red
 * namespace create it there first. Route changes report a positive errno or 0. Commands report
 * their exit status, or -1 if they could not run at all.
 */
#include "demux/KernelAccess.h"

#include <gmock/gmock.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include "pelix/Namespace.h"
#include "support/LogCapture.h"
#include "support/PrivateNamespaces.h"

namespace Vigil {
namespace {

using Pelix::NamespaceName;

NamespaceName const red("red");
NamespaceName const home = NamespaceName::defaultNamespace();

// Any nonzero status reads as false, including the -1 of a command that never ran.
bool succeeds(std::string const& script, NamespaceName ns) {
  return systemKernelAccess()->runCommand({"sh", "-c", script}, ns) == 0;
}

TEST(KernelAccess, LocalRouteComesAndGoesInItsNamespaceAlone) {
  Testing::inPrivateNamespaces([] {
    ASSERT_TRUE(Testing::leaveRedBehind());
    // A new network namespace starts with lo down, and the kernel refuses routes over a device
    // that is down.
    ASSERT_TRUE(succeeds("ip link set lo up", red));
    auto const kernel = systemKernelAccess();
    auto const socket = kernel->openRouteSocket(red);
    U32 const lo = kernel->loopbackIfIndex(red);

    for (std::string const address : {"10.0.0.1", "2001:db8::1"}) {
      SCOPED_TRACE(address);
      auto const ip = *Pelix::IpGenAddr::parse(address);
      // With `table all` and no family option, ip lists IPv4 and IPv6 routes alike, so one pattern
      // serves both addresses.
      std::string const listed = "ip route show table all | grep -q '^local " + address +
                                 " dev lo table local .*metric 1024'";
      EXPECT_EQ(socket->changeLocalRoute(ip, true, lo), 0);
      // Repeating a change is not smoothed over at this level: the caller gets EEXIST or ESRCH and
      // decides whether that counts as success.
      EXPECT_EQ(socket->changeLocalRoute(ip, true, lo), EEXIST);
      EXPECT_TRUE(succeeds(listed, red));
      EXPECT_FALSE(succeeds(listed, home));
      EXPECT_EQ(socket->changeLocalRoute(ip, false, lo), 0);
      EXPECT_EQ(socket->changeLocalRoute(ip, false, lo), ESRCH);
      EXPECT_FALSE(succeeds(listed, red));
    }
  });
}

TEST(KernelAccess, OnlyTheKernelAcknowledgesARouteRequest) {
  Testing::inPrivateNamespaces([] {
    // Nothing may open a netlink socket before this one, since the forged message is addressed to
    // the port that the first one gets.
    auto const routes = systemKernelAccess()->openRouteSocket(home);
    auto const removeMissingRoute = [&] {
      return routes->changeLocalRoute(Pelix::IpAddr(10, 0, 0, 1), false, 1);
    };
    ASSERT_EQ(removeMissingRoute(), ESRCH);

    // The first netlink socket of a process has its pid for a port.
    sockaddr_nl const victim{.nl_family = AF_NETLINK, .nl_pid = static_cast<U32>(getpid())};
    // An NLMSG_ERROR whose error is 0 is how netlink acknowledges success. Its header claims port
    // 0, the kernel's, but the sender address that the receiving socket sees still carries the
    // forger's own port.
    struct {
      nlmsghdr header{NLMSG_LENGTH(sizeof(nlmsgerr)), NLMSG_ERROR, 0, 2, 0};
      nlmsgerr success{};
    } const forged;
    Zem::Descriptor const forger = Pelix::socketAt(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, home);
    ASSERT_GT(sendto(forger.get(), &forged, sizeof forged, 0,
                     reinterpret_cast<sockaddr const*>(&victim), sizeof victim),
              0);
    // The forgery is already queued when this request goes out. Taken for the answer, it would
    // give 0 instead of the kernel's ESRCH.
    EXPECT_EQ(removeMissingRoute(), ESRCH);
  });
}

TEST(KernelAccess, SettingReachesOneDeviceOfOneNamespace) {
  Testing::inPrivateNamespaces([] {
    ASSERT_TRUE(Testing::leaveRedBehind());
    auto const isSet = [](std::string const& device, NamespaceName ns) {
      return succeeds("grep -q 1 /proc/sys/net/ipv4/conf/" + device + "/accept_local", ns);
    };
    Testing::LogCapture log;
    // "../conf/all" would lead to the same file as "all" if it were pasted into the path, so the
    // one check of "all" below covers both.
    for (char const* device : {"lo", "all", "../conf/all", "gone"}) {
      systemKernelAccess()->writeIpv4Setting(device, "accept_local", "1", red);
    }
    EXPECT_TRUE(isSet("lo", red));
    EXPECT_FALSE(isSet("lo", home));
    EXPECT_FALSE(isSet("all", red));
    EXPECT_THAT(log.lines("KERNEL_SETTING_FAILED"), testing::SizeIs(2));
  });
}

TEST(KernelAccess, MissingNamespaceOrProgramIsAFailure) {
  auto const kernel = systemKernelAccess();
  // A default-constructed name is not the default namespace: it fails like an unknown one, whereas
  // `home` works.
  for (NamespaceName const ns : {NamespaceName("no-such-namespace"), NamespaceName()}) {
    EXPECT_EQ(kernel->loopbackIfIndex(ns), 0U);
    EXPECT_FALSE(kernel->openRouteSocket(ns));
    EXPECT_EQ(kernel->runCommand({"true"}, ns), -1);
  }
  EXPECT_EQ(kernel->runCommand({"no-such-program"}, home), -1);
  // The arguments reach the program without a shell. `test` compares the whole of "a; exit 0" with
  // "a" and returns 1, while a shell would have run `exit 0`.
  EXPECT_EQ(kernel->runCommand({"test", "a; exit 0", "=", "a"}, home), 1);
}

} // namespace
} // namespace Vigil
