// The packet engine. It takes no arguments, stays in the foreground, and runs until SIGTERM or
// SIGINT, whatever becomes of the agent.

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>

#include <csignal>
#include <random>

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
