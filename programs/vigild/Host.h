// The platform of one running agent: its engine, its store, and its inputs from the file and the
// kernel. Every operation here runs between the loop's handlers, never inside one.
#pragma once

#include "agentbase/CAgent.h"
#include "vigild/KernelServices.h"
#include "vigild/MemberClient.h"
#include "vigild/StateLock.h"
#include "vigild/Store.h"

namespace Vigild {

class Host {
public:
  // Returns with the agent running. Throws, with a text for the user, what keeps it from that.
  Host(Config const& config, std::filesystem::path const& stateDir);

  // Throws if the configuration cannot replace the running one.
  void check(Config const& config) const;
  void reload(Config const& config);

  void replaceEngineIfDead();

  // Says AdminDown to every neighbour and leaves the engine empty. Without this the engine carries
  // on, and the next start resumes.
  void stop();

private:
  void apply(Config const& config);
  void startAgent();
  void takeOver();
  Zem::Seconds timeToSayAdminDown() const;
  bool active() const { return redundancy_.role == Role::active; }

  // In the order of starting.
  Config::Redundancy redundancy_;
  AgentBase::AgentFactory const agentFactory_;
  StateLock const lock_;
  Engine engine_;
  Zem::Ptr<Orbis::EntityManager> const em_;
  Store store_;
  std::optional<StoreFollower> follower_;
  Requests requests_;
  Network network_;
  MemberClient members_;
  NextHopResolver nextHops_;
  Ip6Enabler ip6Enabler_;
  Zem::Ptr<AgentBase::CAgent> agent_;
  Zem::Seconds engineReplacedAt_ = -Zem::endOfTime;
};

// `vigild run`: returns after a signal to stop.
void runHost(std::filesystem::path const& configFile, std::filesystem::path const& stateDir);

} // namespace Vigild
