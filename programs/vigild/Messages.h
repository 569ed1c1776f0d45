// What the host has to tell the operator, beside the agent's own messages.
#pragma once

#include "zem/Log.h"

namespace Vigild::Log {

inline constexpr Zem::LogMessage started{
    .name = "VIGILD_STARTED",
    .severity = Zem::Severity::notice,
    .format = "Running as %s, with packet engine %d",
    .explanation = "The agent has its configuration, the kernel's state and a packet engine",
    .recommendedAction = "No action is required",
};

inline constexpr Zem::LogMessage stopped{
    .name = "VIGILD_STOPPED",
    .severity = Zem::Severity::notice,
    .format = "Stopped; nothing is transmitted any more",
    .explanation = "Every neighbour was sent AdminDown, and the packet engine is empty",
    .recommendedAction = "No action is required",
};

inline constexpr Zem::LogMessage reloaded{
    .name = "VIGILD_RELOADED",
    .severity = Zem::Severity::notice,
    .format = "Applied %s",
    .explanation = "The running configuration is now that of the file",
    .recommendedAction = "No action is required",
};

inline constexpr Zem::LogMessage reloadRefused{
    .name = "VIGILD_RELOAD_REFUSED",
    .severity = Zem::Severity::error,
    .format = "Keeping the running configuration: %s",
    .explanation = "The file cannot be applied as a whole, so none of it was",
    .recommendedAction = "Correct the file and reload again",
};

inline constexpr Zem::LogMessage tookOver{
    .name = "VIGILD_TOOK_OVER",
    .severity = Zem::Severity::notice,
    .format = "This supervisor is now the active one",
    .explanation = "The standby has adopted the sessions of the other supervisor",
    .recommendedAction = "Make sure that the other supervisor no longer transmits",
};

inline constexpr Zem::LogMessage engineDied{
    .name = "VIGILD_ENGINE_DIED",
    .severity = Zem::Severity::critical,
    .format = "Packet engine %d has died; starting over with a new one",
    .explanation = "Nothing is sent or detected without it, so neighbours may see a failure",
    .recommendedAction = "Look at tickdu.log in the state directory, and at the kernel's log",
};

inline constexpr Zem::LogMessage engineUnresponsive{
    .name = "VIGILD_ENGINE_UNRESPONSIVE",
    .severity = Zem::Severity::error,
    .format = "Packet engine %d has answered nothing for %d seconds; ending it",
    .explanation =
        "An engine that takes or answers no request has stopped or frozen. It is killed, "
        "so that nothing is left transmitting and a new one can start",
    .recommendedAction = "Find out what stopped tickdu: a debugger, a SIGSTOP, or a lack of memory",
};

inline constexpr Zem::LogMessage vrfLost{
    .name = "VIGILD_VRF_LOST",
    .severity = Zem::Severity::error,
    .format = "Giving up VRF %s: %s",
    .explanation = "Its network namespace cannot be served, so none of its sessions runs",
    .recommendedAction = "Make sure that the namespace exists, and reload",
};

inline constexpr Zem::LogMessage kernelOverflow{
    .name = "VIGILD_KERNEL_OVERFLOW",
    .severity = Zem::Severity::info,
    .format = "Notifications from namespace %s were lost; reading its state again",
    .explanation = "Links, addresses or neighbours changed faster than they could be read",
    .recommendedAction = "No action is required",
};

} // namespace Vigild::Log
