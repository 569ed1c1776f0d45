// The catalogue of what the platform itself tells the operator, in every program.
// docs/operations.md explains each message, and a test holds the two lists to each other.
#pragma once

#include "zem/Log.h"

namespace Zem {

inline constexpr LogMessage ZEM_HANDLER_EXCEPTION{
    .name = "ZEM_HANDLER_EXCEPTION",
    .severity = Severity::error,
    .format = "A handler of %s failed: %s",
    .explanation = "One reaction to an event was abandoned; the others went on",
    .recommendedAction = "Report this line together with the trace file",
};

inline constexpr LogMessage KERNEL_SETTING_FAILED{
    "KERNEL_SETTING_FAILED", Severity::warning, "Cannot write %s to %s in namespace %s: %s",
    "A setting of a network device could not be changed, and keeps its old value.",
    "Check that /proc/sys is writable and that the process has CAP_NET_ADMIN."};

} // namespace Zem
