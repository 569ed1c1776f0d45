// Turns the platform's redundancy status into the agent's run mode, of which it is the only
// writer, and decides when the machines that act on configuration may start. The agent owns it.
#pragma once

#include "engine/AgentRunMode.h"
#include "state/Redundancy.h"
#include "state/Stage.h"
#include "zem/Watcher.h"

namespace Vigil {

class Agent;

class RedundancySm : public Zem::Machine {
  ZEM_MACHINE(RedundancySm);

  struct Inputs {
    Zem::Ptr<Stage::AgentConfig> switchoverAgentConfig;
    Zem::Ptr<Redundancy::RedundancyStatus const> redundancyStatus;
    Zem::Ptr<Redundancy::Agent::RedundancyStatusManager> redundancyStatusMgr;
    Zem::Ptr<AgentRunMode> agentRunMode;
    Agent* agent;

    bool operator==(Inputs const&) const = default;
  };

  explicit RedundancySm(Inputs const& inputs);

  void agentInitDoneIs(bool done);

private:
  ZEM_WATCHER(ZemRedundancyStatus, Redundancy::RedundancyStatus const);

  void handleInitialized();
  void handleAgentInitDone();
  void handleRedundancyMode();
  void handleRedundancyMode(Zem::String8 const& stage);
  void followSupervisorMode();
  void becomeStandby();
  void maybeOpenTxPath();
  void takeOver();
  void becomeActive();
  void maybeStartBfdSms();

  Inputs inputs_;
  ZemRedundancyStatus redundancyStatus_;
  bool agentInitDone_ = false;
  bool initialized_ = false;
};

Zem::Ptr<RedundancySm> redundancySmFactory(RedundancySm::Inputs const& inputs);

} // namespace Vigil
