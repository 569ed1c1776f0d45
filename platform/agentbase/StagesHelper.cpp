#include "agentbase/StagesHelper.h"

#include "agentbase/CAgent.h"

namespace AgentBase {

StagesHelper::StagesHelper(Zem::String8 stageClass, Zem::Ptr<Stage::Status const> status,
                           Zem::Ptr<Stage::ProgressDir const> const& progressDir,
                           Zem::Ptr<Stage::AgentConfig> agentConfig, CAgent* agent)
    : stageClass_(std::move(stageClass)), status_(std::move(status)),
      progressDir_(this, progressDir), agentConfig_(std::move(agentConfig)), agent_(agent) {}

void StagesHelper::ZemProgressDir::react(Change const& change) {
  change.on(Stage::ProgressDir::startedAttr, &Self::handleStage);
}

void StagesHelper::waitForStage(Zem::String8 const& stage) {
  agentConfig_->awaitedIs(stage, true);
  handleStage(stage);
}

void StagesHelper::doStageComplete(Zem::String8 const& stage) {
  agentConfig_->completeIs(stage, true);
}

bool StagesHelper::stageInProgress(Zem::String8 const& stage) const {
  return progressDir_ && progressDir_->started(stage) && !(status_ && status_->finished(stage));
}

void StagesHelper::handleStage(Zem::String8 const& stage) {
  if (stageInProgress(stage) && agentConfig_->awaited(stage) && !agentConfig_->complete(stage)) {
    agent_->doStage(stageClass_, stage);
  }
}

} // namespace AgentBase
