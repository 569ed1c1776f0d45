#include "vigild/Host.h"

#include <malloc.h>
#include <sys/stat.h>

#include "orbis/Cell.h"
#include "state/Stage.h"
#include "vigild/Installation.h"
#include "vigild/Messages.h"
#include "vigild/Settings.h"
#include "vigild/Signals.h"

namespace Vigild {
namespace {

constexpr char const* agentName = "Bfd";
constexpr char const* bootStage = "BfdStatusUpdate";
constexpr char const* shutdownStage = "NetworkAgentShutdown";
constexpr char const* timeCriticalStage = "TimeCriticalServices";

// An engine that dies at once, again and again, must not be started in a tight loop.
constexpr Zem::Seconds engineRestartGap = 0.5;

// The time counts from when the work that is already due is done: with thousands of sessions that
// alone can take longer.
void runFor(Zem::Seconds duration) {
  Zem::ActivityManager& loop = Zem::activityManager();
  loop.runTimers();
  for (Zem::Seconds const deadline = Zem::now() + duration; Zem::now() < deadline;) {
    loop.runOnce(deadline - Zem::now());
  }
}

void checkNotOwnStore(Config::Redundancy const& redundancy, std::filesystem::path const& stateDir) {
  std::error_code absent;
  if (redundancy.role == Role::standby &&
      std::filesystem::equivalent(redundancy.activeStateDir, stateDir, absent)) {
    throw std::runtime_error("a standby needs a state directory other than the active side's");
  }
}

void reloadFrom(Host& host, std::filesystem::path const& configFile) {
  Config config;
  try {
    config = loadConfig(configFile);
    host.check(config);
  } catch (std::exception const& error) {
    Log::VIGILD_RELOAD_REFUSED(error.what());
    return;
  }
  host.reload(config);
  Log::VIGILD_RELOADED(configFile.string());
}

} // namespace

void runHost(std::filesystem::path const& configFile, std::filesystem::path const& stateDir) {
  Zem::ActivityManager loop;
  Signals signals;
  std::optional<Config> config = loadConfig(configFile);
  requirePrivileges();
  Network::check(*config);
  checkNotOwnStore(config->redundancy, stateDir);
  Cell::cellIdIs(config->redundancy.cell);
  // With a directory given, each start keeps one earlier trail rather than one for every process.
  setenv("FASTTRAILDIR", stateDir.c_str(), 0);
  // What we make is root's, and readable by the state directory's group at most.
  umask(S_IWGRP | S_IRWXO);

  Host host(*config, stateDir);
  // Reading a large file takes several times the memory that running it does.
  config.reset();
  malloc_trim(0);
  while (!signals.stopRequested()) {
    if (signals.takeReloadRequest()) {
      reloadFrom(host, configFile);
      malloc_trim(0);
    } else {
      loop.runOnce();
    }
    host.replaceEngineIfDead();
  }
  host.stop();
}

Host::Host(Config const& config, std::filesystem::path const& stateDir)
    : redundancy_(config.redundancy), agentFactory_(loadAgentFactory()), lock_(stateDir),
      engine_(engineProgram(), stateDir / "tickdu.log"), em_(Zem::make<Orbis::EntityManager>()),
      store_(stateDir, *em_), requests_(*em_), network_(*em_, engine_), members_(*em_, requests_),
      nextHops_(*em_, network_), ip6Enabler_(*em_) {
  auto const status = AgentBase::redundancyStatusOf(*em_);
  status->protocolIs(Redundancy::Protocol::switchover);
  status->modeIs(active() ? Redundancy::Mode::active : Redundancy::Mode::standby);
  if (!active()) {
    // An engine that served an active supervisor before would still be transmitting.
    engine_.clear();
    follower_.emplace(redundancy_.activeStateDir, *em_);
  }
  apply(config);
  engine_.prune();
  startAgent();
  Log::VIGILD_STARTED(redundancy_.role, engine_.pid());
}

void Host::check(Config const& config) const {
  Config::Redundancy const& wanted = config.redundancy;
  if (wanted.role == Role::standby && active()) {
    throw std::runtime_error("an active supervisor can become a standby only by a restart");
  }
  if (wanted.cell != redundancy_.cell ||
      (wanted.role == Role::standby && wanted.activeStateDir != redundancy_.activeStateDir)) {
    throw std::runtime_error("cell and active_state_dir can be changed only by a restart");
  }
  Network::check(config);
}

void Host::reload(Config const& config) {
  bool const linger = active() && network_.wouldRemoveVrf(config);
  Zem::Seconds const goodbyes = linger ? timeToSayAdminDown() : 0;
  requests_.withdrawEnded(config);
  runFor(goodbyes);
  // A new VRF makes the agent look for the engine, and block if it finds none.
  replaceEngineIfDead();
  apply(config);
  if (config.redundancy.role != redundancy_.role) {
    takeOver();
  }
  store_.flush();
}

void Host::apply(Config const& config) {
  publishSettings(*em_, config);
  network_.apply(config);
  requests_.publish(config);
}

void Host::startAgent() {
  requests_.coverRegistrations();
  members_.flush();
  auto const boot = em_->entityIs<Stage::AgentConfig>(
      Cell::path(fmt::format("stage/boot/config/inputDir/{}", agentName)));
  boot->completeDelAll();
  agent_ = agentFactory_(agentName);
  agent_->start(em_);
  Zem::activityManager().runTimers();
  if (active() && !boot->complete(bootStage)) {
    throw std::runtime_error("the agent did not finish starting");
  }
  store_.flush();
}

void Host::takeOver() {
  follower_->catchUp();
  follower_.reset();
  requests_.coverRegistrations();
  members_.flush();
  redundancy_.role = Role::active;
  auto const status = AgentBase::redundancyStatusOf(*em_);
  status->modeIs(Redundancy::Mode::switchingOver);
  status->switchoverStageIs(timeCriticalStage, true);
  status->modeIs(Redundancy::Mode::active);
  Log::VIGILD_TOOK_OVER();
}

// The agent knows its engine by process id, so a new engine takes a new agent. That one resumes
// from the published state, and puts every session under detection again.
void Host::replaceEngineIfDead() {
  while (engine_.dead()) {
    Log::VIGILD_ENGINE_DIED(engine_.pid());
    agent_ = nullptr;
    runFor(engineReplacedAt_ + engineRestartGap - Zem::now());
    engineReplacedAt_ = Zem::now();
    engine_.connect();
    network_.reattach();
    if (!engine_.dead()) {
      startAgent();
      Log::VIGILD_STARTED(redundancy_.role, engine_.pid());
    }
  }
}

// The AdminDown holds are not waited out: they can last minutes.
void Host::stop() {
  if (active()) {
    Zem::Seconds const goodbyes = timeToSayAdminDown();
    em_->entityIs<Stage::ProgressDir>(Cell::path("stage/shutdown/progress"))
        ->startedIs(shutdownStage, true);
    runFor(goodbyes);
  }
  agent_ = nullptr;
  engine_.clear();
  // The engine would keep deleted namespaces alive.
  network_.apply({});
  store_.flush();
  Log::VIGILD_STOPPED();
}

// The first AdminDown leaves at once. This leaves room for a second, in case that one is lost.
Zem::Seconds Host::timeToSayAdminDown() const {
  constexpr Zem::Seconds shortest = 0.2;
  constexpr Zem::Seconds longest = 0.8;
  U16 milliseconds = 0;
  for (auto const& [peer, status] :
       em_->entityIs<Bfd::StatusPeer>("bfd/status/peer")->peerStatus()) {
    if (status->status() == Bfd::OperState::up) {
      milliseconds = std::max(milliseconds, status->operTxInterval().value());
    }
  }
  return std::min(shortest + milliseconds / 1000.0, longest);
}

} // namespace Vigild
