#include "pelix/Namespace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace Pelix {
namespace {

constexpr char const* currentPath = "/proc/thread-self/ns/net";
constexpr char const* redPath = "/var/run/netns/red";

U64 namespaceOf(Zem::Descriptor const& socket) {
  U64 cookie = 0;
  socklen_t size = sizeof cookie;
  EXPECT_EQ(getsockopt(socket.get(), SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &size), 0);
  return cookie;
}

U64 currentNamespace() {
  return namespaceOf(Zem::Descriptor(socket(AF_INET, SOCK_DGRAM, 0)));
}

bool becomeRootOfPrivateNamespaces() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) {
    return false;
  }
  std::ofstream("/proc/self/setgroups") << "deny";
  std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
  std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  return mount("tmpfs", "/var/run", "tmpfs", 0, nullptr) == 0;
}

// Names the current namespace "red", as `ip netns` would, and moves on to a new one.
bool leaveRedBehind() {
  return mkdir("/var/run/netns", 0755) == 0 && std::ofstream(redPath) &&
         mount(currentPath, redPath, nullptr, MS_BIND, nullptr) == 0 && unshare(CLONE_NEWNET) == 0;
}

void visitRed() {
  U64 red = currentNamespace();
  ASSERT_TRUE(leaveRedBehind());
  U64 home = currentNamespace();

  EXPECT_EQ(namespaceOf(socketAt(AF_INET, SOCK_DGRAM, 0, NamespaceName("red"))), red);
  EXPECT_EQ(currentNamespace(), home);
  {
    NamespaceScope scope(NamespaceName("red"));
    EXPECT_EQ(namespaceOf(socketAt(AF_INET, SOCK_DGRAM, 0, NamespaceName::defaultNamespace())),
              home);
    EXPECT_EQ(currentNamespace(), red);
  }
  EXPECT_FALSE(socketAt(AF_MAX, SOCK_DGRAM, 0, NamespaceName("red")));
  EXPECT_EQ(errno, EAFNOSUPPORT);
  EXPECT_EQ(currentNamespace(), home);
}

TEST(Namespace, SocketOpensInTheNamedNamespaceAndTheThreadReturns) {
  constexpr int notPermitted = 77;
  pid_t child = fork();
  if (child == 0) {
    if (!becomeRootOfPrivateNamespaces()) {
      _exit(notPermitted);
    }
    visitRed();
    _exit(HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == notPermitted) {
    GTEST_SKIP() << "user namespaces are not permitted";
  }
  EXPECT_EQ(status, 0);
}

TEST(Namespace, UnusableNameNeverFallsBackToTheDefault) {
  for (auto [name, error] : {std::pair{"", EINVAL}, std::pair{"../../proc/self/ns/net", EINVAL},
                             std::pair{"no-such-namespace", ENOENT}}) {
    EXPECT_FALSE(socketAt(AF_INET, SOCK_DGRAM, 0, NamespaceName(name))) << name;
    EXPECT_EQ(errno, error) << name;
  }
  Zem::Descriptor socket = socketAt(AF_INET, SOCK_DGRAM, 0, NamespaceName::defaultNamespace());
  EXPECT_EQ(fcntl(socket.get(), F_GETFD), FD_CLOEXEC);
}

} // namespace
} // namespace Pelix
