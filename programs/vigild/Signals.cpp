#include "vigild/Signals.h"

#include <sys/signalfd.h>

#include <csignal>

namespace Vigild {
namespace {

int divertSignals() {
  // Neither a closed log nor a file size limit is a reason to die.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  sigset_t diverted;
  sigemptyset(&diverted);
  for (int const number : {SIGHUP, SIGINT, SIGTERM}) {
    sigaddset(&diverted, number);
  }
  sigprocmask(SIG_BLOCK, &diverted, nullptr);
  return signalfd(-1, &diverted, SFD_CLOEXEC | SFD_NONBLOCK);
}

} // namespace

Signals::Signals()
    : descriptor_(divertSignals()), readable_(descriptor_.get(), [this] { receive(); }) {}

void Signals::receive() {
  signalfd_siginfo signal{};
  while (read(descriptor_.get(), &signal, sizeof signal) == sizeof signal) {
    (signal.ssi_signo == SIGHUP ? reload_ : stop_) = true;
  }
}

} // namespace Vigild
