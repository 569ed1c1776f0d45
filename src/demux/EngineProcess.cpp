/*
 * Yields a handle to the user-space packet engine, taking the one recorded in the pid file if it
 * is alive and launching the program otherwise. After a launch it waits, then accepts either its
 * own child or an engine that has been recorded in the meantime.
 */
#include "demux/EngineProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "zem/Error.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

using Pelix::EngineControl::EngineProcess;

constexpr char const* enginePath = "/usr/bin/tickdu";
constexpr std::chrono::seconds launchWait{10};

// The pid read here serves only to tell a missing record from a stale one in the trace;
// EngineProcess::recorded decides whether an engine is returned.
std::optional<EngineProcess> runningEngine() {
  pid_t pid = 0;
  if (!(std::ifstream(Pelix::EngineControl::pidFile) >> pid)) {
    return std::nullopt;
  }
  auto engine = EngineProcess::recorded();
  if (!engine && access(fmt::format("/proc/{}", pid).c_str(), F_OK) != 0) {
    ZEM_TRACE(0, "tickdu pid stale (no pid), will launch");
  } else if (!engine) {
    ZEM_TRACE(0, "tickdu pid stale (not tickdu), will launch");
  }
  return engine;
}

// With no signal blocked: the agent's host blocks those that it reads from a descriptor.
pid_t spawnEngine() {
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  std::array<char*, 1> const noArguments{};
  int const error =
      posix_spawn(&pid, enginePath, nullptr, &attributes, noArguments.data(), environ);
  posix_spawnattr_destroy(&attributes);
  ZEM_ASSERT_TEXT(error == 0, fmt::format("Failed to exec tickdu: {}", std::strerror(error)));
  return pid;
}

EngineProcess launchEngine() {
  ZEM_TRACE(0, "Launching tickdu");
  pid_t const child = spawnEngine();
  std::this_thread::sleep_for(launchWait);
  // waitpid gives 0 while the child still runs. If the child has exited, this call also reaps it,
  // so no zombie is left, and control falls through to the recorded engine.
  if (waitpid(child, nullptr, WNOHANG) == 0) {
    if (auto launched = EngineProcess::of(child)) {
      return std::move(*launched);
    }
  }
  // It gives way to an engine that somebody else started meanwhile.
  auto other = EngineProcess::recorded();
  ZEM_ASSERT_TEXT(other, "No netlinkPid to connect to: tickdu exited after its launch");
  return std::move(*other);
}

} // namespace

EngineProcess findOrLaunchEngine() {
  auto running = runningEngine();
  return running ? std::move(*running) : launchEngine();
}

} // namespace Vigil
