// The catalogue of what sessions tell the operator, and the words that those messages use.
#pragma once

#include "state/BfdTypes.h"
#include "zem/Log.h"

namespace Vigil {

inline constexpr Zem::LogMessage BFD_STATE_CHANGE{
    "BFD_STATE_CHANGE", Zem::Severity::notice, "peer %s changed state from %s to %s diag %s",
    "Peer's BFD state has changed", "No action required"};

inline constexpr Zem::LogMessage BFD_INCOMPATIBLE_MODE{
    "BFD_INCOMPATIBLE_MODE", Zem::Severity::warning,
    "Received an incompatible BFD mode from peer %s (local BFD mode %s)",
    "Remote peer's BFD mode is incompatible with local BFD mode",
    "Please match the remote peer's BFD mode with local configuration"};

inline constexpr Zem::LogMessage BFD_IP_CONFLICT{
    "BFD_IP_CONFLICT", Zem::Severity::warning,
    "Local IP address %s same as peer IP address for peer %s",
    "BFD session local IP address is the same as peer's IP address",
    "Please configure different local and peer IP addresses"};

inline constexpr std::string_view holdOffSwitchover =
    "To avoid BFD per-link flaps, hold off any planned SSO on the peer system until BFD per-link "
    "echo convergence. Please shutdown any unstable links in the port-channel. Please avoid round "
    "robin hashing policy at the peer side";

inline constexpr Zem::LogMessage BFD_PER_LINK_ECHO_INITIATED{
    "BFD_PER_LINK_ECHO_INITIATED", Zem::Severity::notice,
    "peer %s BFD per-link echo bringup initiated",
    "BFD per-link echo bringup initiated. Currently the peer system is not ready for SSO",
    holdOffSwitchover};

inline constexpr Zem::LogMessage BFD_PER_LINK_ECHO_CONVERGED{
    "BFD_PER_LINK_ECHO_CONVERGED", Zem::Severity::notice, "peer %s BFD per-link echo converged",
    "BFD per-link echo has converged on the specified port-channel. The peer system ready for SSO "
    "if other port-channels with BFD per-link echo have also converged.",
    "No action required"};

inline constexpr Zem::LogMessage BFD_PER_LINK_ECHO_FAILED_TO_CONVERGE{
    "BFD_PER_LINK_ECHO_FAILED_TO_CONVERGE", Zem::Severity::warning,
    "peer %s BFD per-link echo failed to converge in %d seconds",
    "BFD agent will continue attempting per-link echo converge. Currently the peer system is not "
    "ready for SSO",
    holdOffSwitchover};

// A peer without its type: "(vrf:default, ip:10.0.0.2, intf:Ethernet1)".
std::string shortForm(Bfd::Peer const& peer);

std::string_view displayName(Bfd::OperState state);
std::string displayName(Bfd::BfdDiagnostics diag);

} // namespace Vigil
