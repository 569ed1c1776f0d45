#include "demux/EngineProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "pelix/EngineControl.h"
#include "zem/Error.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

using Pelix::EngineControl::pidFile;
using Pelix::EngineControl::processName;

constexpr char const* enginePath = "/usr/bin/tickdu";
constexpr std::chrono::seconds launchWait{10};

// The start of a file of /proc/<pid>, up to the end of its first line.
std::optional<std::string> procLine(pid_t pid, std::string_view name) {
  std::ifstream file(fmt::format("/proc/{}/{}", pid, name));
  if (!file) {
    return std::nullopt;
  }
  std::array<char, 64> line{};
  file.get(line.data(), line.size());
  return line.data();
}

// A process that has died keeps its name until its parent reaps it.
bool hasDied(pid_t pid) {
  std::string const stat = procLine(pid, "stat").value_or("");
  return stat.empty() || stat.find(") Z ") != std::string::npos;
}

std::optional<pid_t> runningEngine() {
  pid_t pid = 0;
  if (!(std::ifstream(pidFile) >> pid)) {
    return std::nullopt;
  }
  std::optional<std::string> const name = procLine(pid, "comm");
  if (!name || hasDied(pid)) {
    ZEM_TRACE(0, "tickdu pid stale (no pid), will launch");
    return std::nullopt;
  }
  if (*name != processName) {
    ZEM_TRACE(0, "tickdu pid stale (not tickdu), will launch");
    return std::nullopt;
  }
  return pid;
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

pid_t launchEngine() {
  ZEM_TRACE(0, "Launching tickdu");
  pid_t const child = spawnEngine();
  std::this_thread::sleep_for(launchWait);
  if (waitpid(child, nullptr, WNOHANG) == 0) {
    return child;
  }
  // It gives way to an engine that somebody else started meanwhile.
  std::optional<pid_t> const other = runningEngine();
  ZEM_ASSERT_TEXT(other, "No netlinkPid to connect to: tickdu exited after its launch");
  return *other;
}

} // namespace

U32 findOrLaunchEngine() {
  std::optional<pid_t> const running = runningEngine();
  return static_cast<U32>(running ? *running : launchEngine());
}

// A stopped process keeps its id, so only one that has exited since can have lost it.
bool endEngineProcess(U32 pid) {
  auto const process = static_cast<pid_t>(pid);
  return procLine(process, "comm") == processName && kill(process, SIGKILL) == 0;
}

} // namespace Vigil
