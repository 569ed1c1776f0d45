// The catalogue of what the agent tells the operator. docs/operations.md explains each message, and
// a test holds the two lists to each other.
#pragma once

#include <string_view>

#include "zem/Log.h"

namespace Vigil {

// Sessions.

inline constexpr Zem::LogMessage BFD_STATE_CHANGE{
    "BFD_STATE_CHANGE", Zem::Severity::notice, "peer %s changed state from %s to %s diag %s",
    "Peer's BFD state has changed", "No action required"};

// Both arguments are strings, so swapping them would go unnoticed: the peer comes first, then the
// local mode.
inline constexpr Zem::LogMessage BFD_INCOMPATIBLE_MODE{
    "BFD_INCOMPATIBLE_MODE", Zem::Severity::warning,
    "Received an incompatible BFD mode from peer %s (local BFD mode %s)",
    "Remote peer's BFD mode is incompatible with local BFD mode",
    "Please match the remote peer's BFD mode with local configuration"};

// The local address comes before the peer. When the conflict is real, the first %s repeats the
// address that the peer is known by.
inline constexpr Zem::LogMessage BFD_IP_CONFLICT{
    "BFD_IP_CONFLICT", Zem::Severity::warning,
    "Local IP address %s same as peer IP address for peer %s",
    "BFD session local IP address is the same as peer's IP address",
    "Please configure different local and peer IP addresses"};

// Shared by the two messages during which an SSO should wait, initiated and failed to converge, so
// that their advice cannot drift apart. It has to stand above both, since they use it in their
// initialisers.
inline constexpr std::string_view holdOffSwitchover =
    "To avoid BFD per-link flaps, hold off any planned SSO on the peer system until BFD per-link "
    "echo convergence. Please shutdown any unstable links in the port-channel. Please avoid round "
    "robin hashing policy at the peer side";

// Opens the period in which the peer should not switch over. It is a notice because a bringup is
// normal, yet it carries advice, unlike the converged message.
inline constexpr Zem::LogMessage BFD_PER_LINK_ECHO_INITIATED{
    "BFD_PER_LINK_ECHO_INITIATED", Zem::Severity::notice,
    "peer %s BFD per-link echo bringup initiated",
    "BFD per-link echo bringup initiated. Currently the peer system is not ready for SSO",
    holdOffSwitchover};

// Ends the waiting for this one port-channel only. The text makes readiness depend on the others
// too, so a single such message does not clear the whole peer.
inline constexpr Zem::LogMessage BFD_PER_LINK_ECHO_CONVERGED{
    "BFD_PER_LINK_ECHO_CONVERGED", Zem::Severity::notice, "peer %s BFD per-link echo converged",
    "BFD per-link echo has converged on the specified port-channel. The peer system ready for SSO "
    "if other port-channels with BFD per-link echo have also converged.",
    "No action required"};

// Not a final state: the attempts go on, so a converged message may still follow for the same
// peer. The second argument is an integer count of seconds, not a string.
inline constexpr Zem::LogMessage BFD_PER_LINK_ECHO_FAILED_TO_CONVERGE{
    "BFD_PER_LINK_ECHO_FAILED_TO_CONVERGE", Zem::Severity::warning,
    "peer %s BFD per-link echo failed to converge in %d seconds",
    "BFD agent will continue attempting per-link echo converge. Currently the peer system is not "
    "ready for SSO",
    holdOffSwitchover};

// VRFs and the packet engine.

inline constexpr Zem::LogMessage BFD_ROUTE_UPDATE_FAILED{
    "BFD_ROUTE_UPDATE_FAILED", Zem::Severity::error,
    "%s route %s for interface %s in VRF %s failed",
    "An error occurred when trying to add or remove route for per-link rfc-7130",
    "Delete and reconfigure per-link rfc-7130 for the interface"};

// The one second and the three seconds are fixed text, not arguments, so a change to either limit
// needs an edit here as well. This is the milder stage: the agent is still waiting and no request
// has been given up.
inline constexpr Zem::LogMessage BFD_ENGINE_STALLED{
    "BFD_ENGINE_STALLED", Zem::Severity::warning,
    "The packet engine is not reading the requests of VRF %s; waiting for it",
    "The engine's queue has been full for a second. The agent does nothing else until there is "
    "room, so that no request is lost, for at most three seconds.",
    "Check whether tickdu is stopped or starved of CPU time."};

// The stage after BFD_ENGINE_STALLED, and an error because the engine is killed and its sessions
// are set up again. Here the waiting time is an argument, the VRF first and then the whole
// seconds.
inline constexpr Zem::LogMessage BFD_ENGINE_UNRESPONSIVE{
    "BFD_ENGINE_UNRESPONSIVE", Zem::Severity::error,
    "The packet engine has taken no request of VRF %s for %d seconds; ending it",
    "An engine that reads no request has stopped or frozen. It is killed, so that the host starts "
    "another, and the sessions are set up afresh on that one.",
    "Find out why tickdu stopped: a debugger, a SIGSTOP, or a machine out of memory."};

// Clients and start-up.

inline constexpr Zem::LogMessage BFD_APP_DIR_REPLACED{
    "BFD_APP_DIR_REPLACED", Zem::Severity::error,
    "The request directory %s was replaced by another of the same name; still following the first",
    "A client published a second directory under a name that it already had. Its requests in the "
    "new directory are not read.",
    "Have the client remove the directory before it publishes it again."};

// Only a warning, because the agent runs on without the trace. The argument carries the reason,
// which decides between the two remedies.
inline constexpr Zem::LogMessage BFD_TRACE_UNAVAILABLE{
    "BFD_TRACE_UNAVAILABLE", Zem::Severity::warning, "Running without a trace file: %s",
    "The trace ring buffer could not be created; sessions are not affected",
    "Make room in that directory, or name another in FASTTRAILDIR"};

} // namespace Vigil
