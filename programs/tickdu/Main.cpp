// The packet engine. It takes no arguments, stays in the foreground, and runs until SIGTERM or
// SIGINT, whatever becomes of the agent.

#include <linux/capability.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

#include <fmt/core.h>

#include "tickdu/Messages.h"
#include "tickdu/PidFile.h"
#include "tickdu/Server.h"
#include "tickdu/System.h"

namespace {

Zem::Descriptor stopSignals() {
  // The terminal or the pipe that we were started with may go long before we do.
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  return Zem::Descriptor(Tickdu::check(signalfd(-1, &signals, SFD_CLOEXEC), "signalfd"));
}

// Each namespace takes some twenty descriptors.
void raiseDescriptorLimit() {
  if (rlimit limit; getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Whether the kernel lets us lock past the limit: with CAP_IPC_LOCK, but only in the first user
// namespace, whose inode is fixed.
bool lockLimitIsIgnored() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> capabilities{};
  if (syscall(SYS_capget, &header, capabilities.data()) != 0 ||
      (capabilities[CAP_TO_INDEX(CAP_IPC_LOCK)].effective & CAP_TO_MASK(CAP_IPC_LOCK)) == 0) {
    return false;
  }
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/ns/user", error) == "user:[4026531837]";
}

// A page that the kernel takes back while memory is short has to be read in again when it is next
// touched, which can hold us up for longer than a detection time. Everything is locked, what is
// mapped later included, but only where no limit can then refuse a later allocation: with
// MCL_FUTURE, one past the limit would fail.
void lockMemory() {
  rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0 && !lockLimitIsIgnored()) {
    getrlimit(RLIMIT_MEMLOCK, &limit);
    limit.rlim_cur = limit.rlim_max;
    if (limit.rlim_max != RLIM_INFINITY || setrlimit(RLIMIT_MEMLOCK, &limit) != 0) {
      Tickdu::BFD_ENGINE_MEMORY_UNLOCKED(
          fmt::format("at most {} KiB may be locked", limit.rlim_max / 1024));
      return;
    }
  }
  // Not under the address sanitizer, whose shadow is terabytes of reserved address space.
#if !defined(__SANITIZE_ADDRESS__)
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    Tickdu::BFD_ENGINE_MEMORY_UNLOCKED(std::strerror(errno));
  }
#endif
}

// As far as it is permitted: above every ordinary program, below the kernel's interrupt threads.
void askForPunctuality() {
  prctl(PR_SET_TIMERSLACK, 1);
  sched_param const priority{.sched_priority = 20};
  sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority);
}

} // namespace

int main() {
  try {
    prctl(PR_SET_NAME, Pelix::EngineControl::processName);
    auto const stop = stopSignals();
    raiseDescriptorLimit();
    lockMemory();
    Tickdu::PidFile pidFile;
    Tickdu::Server server(std::random_device{}());
    askForPunctuality();
    pidFile.publish();
    server.run(stop);
    return 0;
  } catch (std::exception const& error) {
    Tickdu::BFD_ENGINE_FAILED(error.what());
    return 1;
  }
}
