// The catalogue of what the packet engine tells the operator. docs/operations.md explains each
// message, and a test holds the two lists to each other.
#pragma once

#include "zem/Log.h"

namespace Tickdu {

inline constexpr Zem::LogMessage BFD_ENGINE_FAILED{
    "BFD_ENGINE_FAILED", Zem::Severity::error, "The packet engine cannot run: %s",
    "No BFD packet is sent or received without the packet engine.",
    "Run one engine only, with CAP_NET_RAW and CAP_NET_ADMIN, and let it write to /var/run."};

inline constexpr Zem::LogMessage BFD_ENGINE_ICMP_NOT_SUPPRESSED{
    "BFD_ENGINE_ICMP_NOT_SUPPRESSED", Zem::Severity::warning,
    "BFD packets in VXLAN may be answered with ICMP port unreachable: %s",
    "The packet engine could not install its nftables rule. Sessions are not affected.",
    "Use a kernel with nf_tables, version 5.13 or later, or give port 4789 to a vxlan device."};

inline constexpr Zem::LogMessage BFD_ENGINE_MEMORY_UNLOCKED{
    "BFD_ENGINE_MEMORY_UNLOCKED", Zem::Severity::warning,
    "The packet engine's memory is not locked: %s",
    "While memory is short, the kernel may take pages from the engine, which then waits for them "
    "and may be late for long enough that sessions fail here or at the neighbours.",
    "Give the engine CAP_IPC_LOCK, or no limit on locked memory (ulimit -l unlimited)."};

inline constexpr Zem::LogMessage BFD_ENGINE_OVERLOADED{
    "BFD_ENGINE_OVERLOADED", Zem::Severity::warning,
    "The packet engine is not keeping its schedule: in the last second %u of %u packets left late "
    "by more than a quarter of their interval, and its receive rings overflowed %u times",
    "The engine's core is full. Sessions may fail, here or at the neighbours, although the links "
    "are sound. This is said at most every ten seconds while it lasts.",
    "Run fewer sessions or longer intervals, or give the engine a core of its own. "
    "docs/performance.md says what one core carries, and how scripts/bench measures it here."};

} // namespace Tickdu
