// The agent's life: its factory, going into service, the shutdown stage and its end.
#include "agent/Vigil.h"

#include "demux/SessionDemuxSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("Vigil");

namespace Vigil {
namespace {

constexpr char const* shutdownStage = "NetworkAgentShutdown";

} // namespace

Zem::Ptr<AgentBase::CAgent> agentFactory(Zem::Name const& name) {
  return Zem::make<Agent>(name);
}

// Clients and configuration fall silent before the sessions go, which tell the engine nothing.
Agent::~Agent() {
  agentRunMode_.del();
  shutdownStagesHelper_.del();
  bootStagesHelper_.del();
  globalDiscriminatorStore_.del();
  appMonitor_.del();
  vxlanTunnelSm_.del();
  vxlanTunnelTestSm_.del();
  configSm_.del();
  sessionDemuxSm_.del();
  redundancySm_.del();
}

void Agent::startBfdSms() {
  ZEM_TRACE_CALL(8);
  auto const defaultVrf = L3::VrfName::defaultVrf();
  appMonitor_.is(configApp(), configPeer());
  vxlanTunnelSm_.is(vxlanTunnelAppConfig(), "vxlan", defaultVrf, configPeer());
  vxlanTunnelTestSm_.is(vxlanTunnelTestAppConfig(), "vxlanTest", defaultVrf, configPeer());
  configSm_.is(configInputs());
  bootStagesHelper_->doStageComplete("BfdStatusUpdate");
  shutdownStagesHelper_->waitForStage(shutdownStage);
}

ConfigSm::Inputs Agent::configInputs() const {
  return {
      .configPeer = configPeer(),
      .configIntf = configIntf(),
      .statusIntf = statusIntf(),
      .configGlobal = configGlobal(),
      .configBfdLag = configBfdLag(),
      .statusPeer = statusPeer(),
      .operInfoPeer = operInfoPeer(),
      .bridgingHwCapabilities = bridgingHwCapabilities(),
      .vxlanTunnelAppConfig = vxlanTunnelAppConfig(),
      .vxlanTunnelTestAppConfig = vxlanTunnelTestAppConfig(),
      .allIntfStatusDir = allIntfStatusDir(),
      .l3IntfConfigDir = l3IntfConfigDir(),
      .shutdownStagesHelper = shutdownStagesHelper_.get(),
  };
}

void Agent::doStage(Zem::String8 const& stageClass, Zem::String8 const& stage) {
  ZEM_TRACE_CALL(8, ", stageClass: {}, stage: {}", stageClass, stage);
  ZEM_ASSERT(stageClass == "shutdownStageClass");
  ZEM_ASSERT_TEXT(stage == shutdownStage, "0");
  // A standby has no configuration machine, and no session of its own to shut down.
  if (configSm_) {
    configSm_->handlePeerConfigAdminDown();
  }
  shutdownStagesHelper_->doStageComplete(stage);
}

} // namespace Vigil
