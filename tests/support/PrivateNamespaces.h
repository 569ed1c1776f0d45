// Runs a test against the real kernel, in a child process with user, mount and network namespaces
// of its own, so that it needs no privilege and leaves nothing behind.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace Testing {

inline bool becomeRootOfPrivateNamespaces() {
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
inline bool leaveRedBehind() {
  constexpr char const* currentPath = "/proc/thread-self/ns/net";
  constexpr char const* redPath = "/var/run/netns/red";
  return mkdir("/var/run/netns", 0755) == 0 && std::ofstream(redPath) &&
         mount(currentPath, redPath, nullptr, MS_BIND, nullptr) == 0 && unshare(CLONE_NEWNET) == 0;
}

inline void inPrivateNamespaces(void (*body)()) {
  constexpr int notPermitted = 77;
  pid_t child = fork();
  if (child == 0) {
    if (!becomeRootOfPrivateNamespaces()) {
      _exit(notPermitted);
    }
    body();
    std::fflush(nullptr);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == notPermitted) {
    GTEST_SKIP() << "user namespaces are not permitted";
  }
  EXPECT_EQ(status, 0);
}

} // namespace Testing
