/*
 * Derives the agent's run mode from the platform's redundancy status. A change of mode or of
 * switchover stage leads to one handler, which makes the agent active at once unless the protocol
 * is switchover; then the supervisor's mode chooses between standby, opening the transmit path
 * early and taking over. The machines that act on configuration start only when the agent has
 * finished its initialisation and the run mode is not standby.
 */
#include "agent/RedundancySm.h"

#include "agent/Vigil.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("Vigil");

namespace Vigil {

Zem::Ptr<RedundancySm> redundancySmFactory(RedundancySm::Inputs const& inputs) {
  return RedundancySm::RedundancySmIs(inputs);
}

RedundancySm::RedundancySm(Inputs const& inputs)
    : inputs_(inputs), redundancyStatus_(this, inputs.redundancyStatus) {
  // This call gets no further than the initialized_ check. The next one sets the flag and
  // evaluates the status that is already there, without waiting for a change.
  handleRedundancyMode();
  handleInitialized();
}

void RedundancySm::ZemRedundancyStatus::react(Change const& change) {
  change.on(Redundancy::RedundancyStatus::modeAttr, &Self::handleRedundancyMode);
  // The mode stays switchingOver while the stages advance, so without this line the arrival of
  // TimeCriticalServices would go unnoticed.
  change.on(Redundancy::RedundancyStatus::switchoverStageAttr, &Self::handleRedundancyMode);
}

void RedundancySm::handleInitialized() {
  ZEM_TRACE_CALL(8);
  initialized_ = true;
  handleRedundancyMode();
}

void RedundancySm::agentInitDoneIs(bool done) {
  // Repeating the same value does nothing. A change back to false does reach the handler, but
  // maybeStartBfdSms then finds the flag cleared and starts nothing.
  if (std::exchange(agentInitDone_, done) != done) {
    handleAgentInitDone();
  }
}

void RedundancySm::handleAgentInitDone() {
  ZEM_TRACE_CALL(8);
  maybeStartBfdSms();
}

void RedundancySm::handleRedundancyMode(Zem::String8 const& stage) {
  ZEM_TRACE_CALL(8, " stage: {}", stage);
  handleRedundancyMode();
}

void RedundancySm::handleRedundancyMode() {
  ZEM_TRACE_CALL(8, " mode: {}", redundancyStatus_->mode());
  if (!initialized_) {
    ZEM_TRACE(9, "not initialized");
  } else if (redundancyStatus_->protocol() == Redundancy::Protocol::switchover) {
    followSupervisorMode();
  } else {
    becomeActive();
    // May run again at each change of the status; startBfdSms keeps the machines that already run.
    maybeStartBfdSms();
  }
}

void RedundancySm::followSupervisorMode() {
  switch (redundancyStatus_->mode()) {
  case Redundancy::Mode::standby:
    return becomeStandby();
  case Redundancy::Mode::switchingOver:
    return maybeOpenTxPath();
  case Redundancy::Mode::active:
    // Coming from standby, the mirrored state has to be taken over first; in any other run mode
    // there is nothing to take over.
    return inputs_.agentRunMode->standbyMode() ? takeOver() : becomeActive();
  default:
    ZEM_TRACE_CALL(9, " Unexpected redundancy mode: {}", redundancyStatus_->mode());
    ZEM_FATAL("Unexpected redundancy mode");
  }
}

void RedundancySm::becomeStandby() {
  if (inputs_.agentRunMode->activeMode()) {
    ZEM_TRACE(9, "Unsupported mode transition to standby");
    // An active agent has live sessions and no way back to mirroring, so this ends the process.
    ZEM_FATAL("Unsupported mode transition to standby");
  }
  ZEM_TRACE_CALL(9, " agentRunMode=standby");
  inputs_.agentRunMode->modeIs(RunMode::standby);
}

// The neighbours' detection timers are running, so the mirrored packets go out long before this
// supervisor is fully active.
void RedundancySm::maybeOpenTxPath() {
  // The first test makes this a one-time step, however many later stages are reported.
  if (!inputs_.agentRunMode->txPathReady() &&
      redundancyStatus_->switchoverStage("TimeCriticalServices")) {
    ZEM_TRACE_CALL(9, " received redundancyMode for StageTimeCriticalServices");
    inputs_.agentRunMode->txPathReadyIs(true);
  }
}

// The peer statuses are brought up to date first, so that sessions are made only for those that
// stay.
void RedundancySm::takeOver() {
  ZEM_TRACE_CALL(9, " agentRunMode=switchover");
  // Has to come before the start below, which does nothing while standbyMode holds.
  inputs_.agentRunMode->modeIs(RunMode::switchover);
  maybeStartBfdSms();
  becomeActive();
}

void RedundancySm::becomeActive() {
  ZEM_TRACE_CALL(9, " set runMode=active");
  inputs_.agentRunMode->modeIs(RunMode::active);
}

void RedundancySm::maybeStartBfdSms() {
  bool const serving = !inputs_.agentRunMode->standbyMode();
  ZEM_TRACE_CALL(8, " agentInitDone: {} !agentRunModeStandby: {}", agentInitDone_, serving);
  if (agentInitDone_ && serving) {
    inputs_.agent->startBfdSms();
  }
}

} // namespace Vigil
