#include "pelix/Namespace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "support/PrivateNamespaces.h"

namespace Pelix {
namespace {

U64 namespaceOf(Zem::Descriptor const& socket) {
  U64 cookie = 0;
  socklen_t size = sizeof cookie;
  EXPECT_EQ(getsockopt(socket.get(), SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &size), 0);
  return cookie;
}

U64 currentNamespace() {
  return namespaceOf(Zem::Descriptor(socket(AF_INET, SOCK_DGRAM, 0)));
}

void visitRed() {
  U64 red = currentNamespace();
  ASSERT_TRUE(Testing::leaveRedBehind());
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
  Testing::inPrivateNamespaces(visitRed);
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
