// The role that this supervisor's agent plays. The agent owns it, the redundancy machine alone
// writes it, and the demultiplexer follows it.
#pragma once

#include "zem/Entity.h"
#include "zem/Enum.h"

namespace Vigil {

ZEM_ENUM_NAMED(RunMode, "AgentRunMode::Mode", U32, standby, switchover, active);

inline Zem::String8 valueToStrep(RunMode mode) {
  return fmt::format("'{}'", mode);
}

class AgentRunMode : public Zem::Entity {
  ZEM_ENTITY(AgentRunMode, Entity);
  using Entity::Entity;

  using Mode = RunMode;
  // From a number or a name. One that is no mode is a range error.
  static Mode ModeInstance(auto const& numberOrName) { return RunModeInstance(numberOrName); }

  ZEM_ATTRIBUTE(Mode, mode, Mode::standby);
  // Set once, during a switchover: this supervisor's engine may start to transmit.
  ZEM_ATTRIBUTE(bool, txPathReady);

  bool activeMode() const { return mode() == Mode::active; }
  bool standbyMode() const { return mode() == Mode::standby; }
};

Zem::Ptr<AgentRunMode> agentRunModeFactory(Zem::Name const& name);

} // namespace Vigil
