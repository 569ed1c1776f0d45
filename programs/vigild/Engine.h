// The host's hold on the packet engine: it finds the running one or starts one, tells it which
// namespaces to serve, and notices its death. Dropping this object leaves the engine running,
// which is what keeps the sessions alive across a restart.
#pragma once

#include <sched.h>

#include <filesystem>
#include <optional>

#include "pelix/EngineControl.h"
#include "pelix/IntfId.h"
#include "zem/Activity.h"

namespace Vigild {

// The engine's answer to `sequence` in the next datagram that `socket` holds, as an errno. Only
// the process `engine` may give it, run by root or by our user: its port is free for anyone to
// bind once it has died.
std::optional<int> readAnswer(int socket, pid_t engine, U32 sequence);

// A request that is refused throws std::system_error. One to an engine that has died is dropped,
// and one that is left unanswered for five seconds kills the engine: its successor is told
// everything anew.
class Engine {
public:
  // Connects. `log` takes what an engine that is started from here prints.
  Engine(std::filesystem::path program, std::filesystem::path log);

  // Finds the engine or starts one, and returns once it answers.
  void connect();

  pid_t pid() const { return pid_; }
  bool dead() const { return !exitWatch_; }

  void attach(Pelix::NamespaceName const& name);
  void detach(Pelix::NamespaceName const& name);
  // The aggregate `master` is the device `ifIndex` in that namespace; 0 withdraws this.
  void aggregateIs(U32 master, Pelix::NamespaceName const& name, U32 ifIndex);
  // Undoes what was asked of the engine before the last connect().
  void prune();
  void clear();

private:
  using Request = Pelix::EngineControl::Request;

  bool find();
  void start();
  void openSocket();
  pid_t spawn() const;
  void watch(pid_t pid);
  bool exited(int waitMilliseconds) const;
  void handleExit();

  int ask(Request request);
  void require(Request const& request, std::string_view what);

  std::filesystem::path program_;
  std::filesystem::path log_;
  cpu_set_t cpus_{}; // as the host was started: the agent narrows its own
  pid_t pid_ = 0;
  U32 sequence_ = 0;
  Zem::Descriptor socket_;
  Zem::Descriptor lifeline_; // holds the engine's end open
  Zem::Descriptor process_;
  std::optional<Zem::FileDescriptor> exitWatch_;
};

} // namespace Vigild
