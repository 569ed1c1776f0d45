// An agent's side of one class of stages: it registers for a stage, has its doStage called when the
// host starts that stage, and reports its share complete. The agent owns it.
#pragma once

#include "state/Stage.h"
#include "zem/Watcher.h"

namespace AgentBase {

class CAgent;

class StagesHelper : public Zem::Machine {
  ZEM_MACHINE(StagesHelper);

  // An agent that only reports needs neither status nor progress.
  StagesHelper(Zem::String8 stageClass, Zem::Ptr<Stage::Status const> status,
               Zem::Ptr<Stage::ProgressDir const> const& progressDir,
               Zem::Ptr<Stage::AgentConfig> agentConfig, CAgent* agent);

  void waitForStage(Zem::String8 const& stage);
  void doStageComplete(Zem::String8 const& stage);
  bool stageInProgress(Zem::String8 const& stage) const;

private:
  ZEM_WATCHER(ZemProgressDir, Stage::ProgressDir const);

  void handleStage(Zem::String8 const& stage);

  Zem::String8 stageClass_;
  Zem::Ptr<Stage::Status const> status_;
  ZemProgressDir progressDir_;
  Zem::Ptr<Stage::AgentConfig> agentConfig_;
  CAgent* agent_;
};

} // namespace AgentBase
