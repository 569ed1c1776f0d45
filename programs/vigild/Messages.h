// The catalogue of what the host tells the operator, beside the agent's own messages.
// docs/operations.md explains each, and a test holds the two lists to each other.
#pragma once

#include "zem/Log.h"

namespace Vigild::Log {

// Takes two arguments, a string and then an integer. Throughout this catalogue a call passes its
// arguments in the order of the placeholders, as VIGILD_VRF_LOST(name, error.what()) does in
// Network.
inline constexpr Zem::LogMessage VIGILD_STARTED{
    .name = "VIGILD_STARTED",
    .severity = Zem::Severity::notice,
    .format = "Running as %s, with packet engine %d",
    .explanation = "The agent has its configuration, the kernel's state and a packet engine",
    .recommendedAction = "No action is required",
};

// Takes no arguments. AdminDown tells a BFD neighbour that the session was ended on purpose, so
// the silence that follows is not taken for a failed path.
inline constexpr Zem::LogMessage VIGILD_STOPPED{
    .name = "VIGILD_STOPPED",
    .severity = Zem::Severity::notice,
    .format = "Stopped; nothing is transmitted any more",
    .explanation = "Every neighbour was sent AdminDown, and the packet engine is empty",
    .recommendedAction = "No action is required",
};

// The counterpart of VIGILD_RELOAD_REFUSED: a reload ends in the whole file being applied or in
// nothing changing, and there is no message for a state in between.
inline constexpr Zem::LogMessage VIGILD_RELOADED{
    .name = "VIGILD_RELOADED",
    .severity = Zem::Severity::notice,
    .format = "Applied %s",
    .explanation = "The running configuration is now that of the file",
    .recommendedAction = "No action is required",
};

// The one argument is the reason, which has to tell the operator what to correct, as the rest of
// the text is fixed.
inline constexpr Zem::LogMessage VIGILD_RELOAD_REFUSED{
    .name = "VIGILD_RELOAD_REFUSED",
    .severity = Zem::Severity::error,
    .format = "Keeping the running configuration: %s",
    .explanation = "The file cannot be applied as a whole, so none of it was",
    .recommendedAction = "Correct the file and reload again",
};

// Takes no arguments. The recommended action matters because two active supervisors would both
// transmit for the same sessions.
inline constexpr Zem::LogMessage VIGILD_TOOK_OVER{
    .name = "VIGILD_TOOK_OVER",
    .severity = Zem::Severity::notice,
    .format = "This supervisor is now the active one",
    .explanation = "The standby has adopted the sessions of the other supervisor",
    .recommendedAction = "Make sure that the other supervisor no longer transmits",
};

// The only message here of critical severity: without an engine, sending and detection both stop
// until the new one runs. The argument is the engine that died, not its successor.
inline constexpr Zem::LogMessage VIGILD_ENGINE_DIED{
    .name = "VIGILD_ENGINE_DIED",
    .severity = Zem::Severity::critical,
    .format = "Packet engine %d has died; starting over with a new one",
    .explanation = "Nothing is sent or detected without it, so neighbours may see a failure",
    .recommendedAction = "Look at tickdu.log in the state directory, and at the kernel's log",
};

// Both arguments are integers, the engine first and the seconds second, so the format cannot
// reveal a swap: 4711 and 10 read "Packet engine 4711 has answered nothing for 10 seconds".
inline constexpr Zem::LogMessage VIGILD_ENGINE_UNRESPONSIVE{
    .name = "VIGILD_ENGINE_UNRESPONSIVE",
    .severity = Zem::Severity::error,
    .format = "Packet engine %d has answered nothing for %d seconds; ending it",
    .explanation =
        "An engine that takes or answers no request has stopped or frozen. It is killed, "
        "so that nothing is left transmitting and a new one can start",
    .recommendedAction = "Find out what stopped tickdu: a debugger, a SIGSTOP, or a lack of memory",
};

// Takes the VRF and the reason. Network logs it when a VRF cannot be attached or set up, and when
// reattach() finds its namespace gone; the other VRFs go on in both cases. A reload helps because
// Network::apply() adds the VRFs that are missing.
inline constexpr Zem::LogMessage VIGILD_VRF_LOST{
    .name = "VIGILD_VRF_LOST",
    .severity = Zem::Severity::error,
    .format = "Giving up VRF %s: %s",
    .explanation = "Its network namespace cannot be served, so none of its sessions runs",
    .recommendedAction = "Make sure that the namespace exists, and reload",
};

// Only informational, because reading the state again makes up for the lost notifications. The
// argument is the namespace, not the VRF.
inline constexpr Zem::LogMessage VIGILD_KERNEL_OVERFLOW{
    .name = "VIGILD_KERNEL_OVERFLOW",
    .severity = Zem::Severity::info,
    .format = "Notifications from namespace %s were lost; reading its state again",
    .explanation = "Links, addresses or neighbours changed faster than they could be read",
    .recommendedAction = "No action is required",
};

// Takes three strings: what is damaged, what is wrong with it, and the name under which it was set
// aside.
inline constexpr Zem::LogMessage VIGILD_STORE_DAMAGED{
    .name = "VIGILD_STORE_DAMAGED",
    .severity = Zem::Severity::warning,
    .format = "%s is damaged (%s); it was set aside as %s and is begun anew",
    .explanation = "Without the stored state a start is cold: sessions come up from Down",
    .recommendedAction = "Check the file system of the state directory",
};

// Takes what could not be written and then the reason. The running sessions do not depend on the
// write; only the stored copy falls behind.
inline constexpr Zem::LogMessage VIGILD_STORE_FAILED{
    .name = "VIGILD_STORE_FAILED",
    .severity = Zem::Severity::error,
    .format = "cannot write %s (%s); sessions run on, and the write is retried",
    .explanation = "Until it succeeds, the status shown is old and a restart is not hitless",
    .recommendedAction = "Make room in the state directory, or mend its permissions",
};

// Ends the condition that VIGILD_STORE_FAILED reports; its one argument corresponds to the first
// of that message.
inline constexpr Zem::LogMessage VIGILD_STORE_RECOVERED{
    .name = "VIGILD_STORE_RECOVERED",
    .severity = Zem::Severity::notice,
    .format = "%s is up to date again",
    .explanation = "A write succeeded after earlier ones had failed",
    .recommendedAction = "No action required",
};

// Concerns the standby alone. It takes what is being followed and then the reason, and is a
// warning because the standby still holds the state it read last.
inline constexpr Zem::LogMessage VIGILD_FOLLOW_FAILED{
    .name = "VIGILD_FOLLOW_FAILED",
    .severity = Zem::Severity::warning,
    .format = "cannot follow %s (%s); trying on",
    .explanation = "The standby keeps what it last read of the active side's state",
    .recommendedAction = "Check that the active side runs, and its state directory can be read",
};

} // namespace Vigild::Log
