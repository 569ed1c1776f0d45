/*
 * Plays the host around a real agent: it publishes the inputs, starts and ends the agent, and
 * passes stored rows to a standby. What belongs to one run lives in Process, while the engine,
 * kernel, random source and stored rows stay in the supervisor and outlast it. start() publishes
 * before it makes the agent, and apply() later repeats that publishing for each change of the
 * switch. Session states flow back to the switch through listeners, but only while this is not a
 * standby.
 */
#include "support/rig/Supervisor.h"

#include "agent/Vigil.h"
#include "orbis/Cell.h"
#include "support/rig/PublishedNetwork.h"
#include "support/rig/Switch.h"
#include "vigild/MemberClient.h"
#include "vigild/Settings.h"

namespace Testing {

U32 SeededRandom::randomU32() {
  // Scripted values do not advance the generator, so the seeded sequence resumes where it was. A
  // generated value keeps its low 32 bits.
  if (scripted.empty()) {
    return static_cast<U32>(generator_());
  }
  U32 const next = scripted.front();
  scripted.pop_front();
  return next;
}

// The order of the members matters. The entity manager comes first because the others are built
// from it, and destruction runs backwards, so the listeners and the agent go before the tables
// they use.
struct Supervisor::Process {
  explicit Process(Supervisor& supervisor)
      : store(supervisor.store, *em), network(*em, supervisor) {}

  Zem::Ptr<Orbis::EntityManager> const em = Zem::make<Orbis::EntityManager>();
  Zem::Ptr<Redundancy::RedundancyStatus> const redundancy = AgentBase::redundancyStatusOf(*em);
  Zem::Ptr<Bfd::StatusPeer> const statusPeer = em->entityIs<Bfd::StatusPeer>("bfd/status/peer");
  MemoryStore store;
  Vigild::Requests requests{*em};
  PublishedNetwork network;
  Vigild::MemberClient members{*em, requests};
  Zem::Ptr<AgentBase::CAgent> agent;
  std::optional<Zem::Listener> peersListener;
  std::map<Bfd::Peer, Zem::Listener> stateListeners;
};

// The engine is constructed before owner_ is set, so these callbacks must not be called during
// construction. The engine and the random source get the same seed.
Supervisor::Supervisor(Switch& owner, U16 cell, bool standby, U64 seed)
    : engine({.send = [this](auto const&... what) { return owner_.send(*this, what...); },
              .isLocal = [this](auto const&... what) { return owner_.isLocal(what...); },
              .requested = [this](Pelix::Bytes message) { owner_.requested(*this, message); }},
             seed),
      random(Zem::make<SeededRandom>(seed)), owner_(owner), cell_(cell), standby_(standby),
      following_(standby) {}

Supervisor::~Supervisor() {
  if (running()) {
    kill(Unsaved::lost);
  }
}

void Supervisor::start(std::function<void()> const& beforeAgent) {
  ZEM_ASSERT(!running());
  // The cell is one setting shared by all supervisors, so it is set before Process looks up its
  // tables, and again wherever another supervisor may have changed it.
  Cell::cellIdIs(cell_);
  process_ = std::make_unique<Process>(*this);
  em().serviceIs<Vigil::EngineAccess>(engine.access());
  em().serviceIs<Vigil::KernelAccess>(kernel);
  em().serviceIs<Vigil::RandomSource>(random);
  process_->redundancy->protocolIs(Redundancy::Protocol::switchover);
  process_->redundancy->modeIs(standby_ ? Redundancy::Mode::standby : Redundancy::Mode::active);
  process_->store.onFlushed = [this] { owner_.replicateFrom(*this); };
  // A standby begins with a new engine and with the rows that the active one has stored so far,
  // both before its agent exists.
  if (standby_) {
    engine.restart();
    follow(owner_.supervisor().store);
  }
  process_->peersListener.emplace(statusPeer(), Bfd::StatusPeer::peerStatusAttr,
                                  [this](Bfd::Peer const& peer) { watchSession(peer); });
  // Sessions already in the table are watched here, since the listener above is set up only now.
  for (auto const& entry : statusPeer()->peerStatus()) {
    watchSession(entry.first);
  }
  apply();
  if (beforeAgent) {
    beforeAgent();
  }
  startAgent();
}

void Supervisor::startAgent() {
  // replaceEngine() comes here without start(), so the cell must be set again.
  Cell::cellIdIs(cell_);
  process_->requests.coverRegistrations();
  process_->members.flush();
  process_->agent = Vigil::agentFactory("Bfd");
  process_->agent->start(process_->em);
  Zem::activityManager().runTimers();
  process_->store.flush();
}

void Supervisor::watchSession(Bfd::Peer const& peer) {
  auto const note = [this, peer] {
    if (!standby_) {
      auto const status = statusPeer()->peerStatus(peer);
      owner_.noteState(peer, status ? std::optional(status->status()) : std::nullopt);
    }
  };
  // The old listener goes first: the peer may have a new status object, and try_emplace() would
  // keep the listener on the old one.
  process_->stateListeners.erase(peer);
  if (auto const status = statusPeer()->peerStatus(peer)) {
    process_->stateListeners.try_emplace(peer, status, Bfd::PeerStatus::statusAttr, note);
  }
  note();
}

void Supervisor::apply() {
  if (!running()) {
    return;
  }
  Cell::cellIdIs(cell_);
  // Ended requests are withdrawn, and the timers run, before the network changes beneath them. New
  // requests come last, when their interfaces are published. A change made while nothing runs is
  // picked up by the next start().
  process_->requests.withdrawEnded(owner_.config);
  Zem::activityManager().runTimers();
  Vigild::publishSettings(em(), owner_.config);
  process_->network.update(owner_);
  process_->requests.publish(owner_.config);
}

void Supervisor::follow(StoredRows const& rows) {
  // Once a take-over has begun, following_ is false and rows from elsewhere no longer reach this
  // store.
  if (running() && following_ && !rows.empty()) {
    process_->store.follow(rows);
  }
}

void Supervisor::kill(Unsaved unsaved) {
  if (unsaved == Unsaved::kept) {
    process_->store.flush();
  }
  // The listeners go before the agent, so its end is not noted as a change of state.
  process_->peersListener.reset();
  process_->stateListeners.clear();
  // Ending the agent in this process also runs its destructors. The engine is made deaf meanwhile,
  // and routes and settings are put back afterwards; a test's own dropRequests setting is restored
  // too.
  auto const lasting = std::pair(kernel->routes, kernel->settings);
  bool const dropping = std::exchange(engine.dropRequests, true);
  process_.reset();
  engine.dropRequests = dropping;
  std::tie(kernel->routes, kernel->settings) = lasting;
}

void Supervisor::destroyAgent() {
  // The agent ends first, while the engine still hears it. kill() then finds only the rest of the
  // process.
  process_->agent = nullptr;
  kill();
}

void Supervisor::replaceEngine() {
  // Only the agent and the engine are replaced. The process keeps its tables and its store, from
  // which the new agent starts.
  process_->agent = nullptr;
  engine.restart();
  startAgent();
}

void Supervisor::beginShutdownStage() {
  entity<Stage::ProgressDir>(cellPath("stage/shutdown/progress"))
      ->startedIs("NetworkAgentShutdown", true);
}

void Supervisor::beginTakeOver() {
  following_ = false;
  process_->requests.coverRegistrations();
  process_->members.flush();
  process_->redundancy->modeIs(Redundancy::Mode::switchingOver);
  process_->redundancy->switchoverStageIs("TimeCriticalServices", true);
  // The host stores what its standby followed as soon as it has taken over. It takes both steps in
  // one handler, so here each of them does.
  process_->store.flush();
}

void Supervisor::finishTakeOver() {
  Cell::cellIdIs(cell_);
  // Cleared before the states are noted, so later changes are reported by watchSession(). The
  // switch must already treat this supervisor as its active one, because noteStates() reads the
  // active one's sessions.
  standby_ = false;
  owner_.noteStates();
  process_->redundancy->modeIs(Redundancy::Mode::active);
  process_->store.flush();
}

bool Supervisor::hasUnsaved() const {
  return running() && process_->store.hasUnsaved();
}

// The agent must have been made, not just the process: `beforeAgent` runs too early for this call.
Vigil::Agent& Supervisor::agent() const {
  ZEM_ASSERT(running());
  return dynamic_cast<Vigil::Agent&>(*process_->agent);
}

Orbis::EntityManager& Supervisor::em() const {
  ZEM_ASSERT(running());
  return *process_->em;
}

std::string Supervisor::cellPath(std::string_view relative) const {
  return fmt::format("cell/{}/{}", cell_, relative);
}

Zem::Ptr<Bfd::StatusPeer> Supervisor::statusPeer() const {
  ZEM_ASSERT(running());
  return process_->statusPeer;
}

Zem::Ptr<Bfd::ConfigPeer> Supervisor::configPeer() const {
  return entity<Bfd::ConfigPeer>("bfd/config/peer");
}

Zem::Ptr<Bfd::KernelMirrorMsg> Supervisor::mirror() const {
  return entity<Bfd::KernelMirrorMsg>("bfd/mirror/kernel");
}

} // namespace Testing
