// The per-link mode of an aggregate: what is granted for a request, and what that does to its
// peers.
#include "config/ConfigSm.h"

#include <algorithm>

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilConfigSm");

namespace Vigil {

void ConfigSm::handlePerlinkRequest() {
  ZEM_TRACE_CALL(8);
  for (auto const& [intf, published] : statusIntf_->perLink()) {
    handlePerlinkRequest(intf);
  }
  for (auto const& [intf, requested] : configIntf_->perLink()) {
    handlePerlinkRequest(intf);
  }
}

void ConfigSm::handlePerlinkRequest(Pelix::IntfId intf) {
  using enum Bfd::PerlinkMode;
  ZEM_TRACE_CALL(8, " for {} {}", intf, initialized_);
  auto const requested = configIntf_->perLink(intf);
  auto const published = statusIntf_->perLink(intf);
  ZEM_TRACE(9, " intf: {}, per-link config: {}, per-link status: {}", intf, requested, published);
  bool const rfc7130Possible =
      bridgingHwCapabilities_->rfc7130Supported() && configIntf_->neighborAddrIntfConfig(intf);
  bool const refused = requested == rfc7130 && !rfc7130Possible;
  // A refused request leaves running per-link sessions as they are.
  if (requested == none || (refused && published == rfc7130)) {
    statusIntf_->perLinkDel(intf);
  } else if (!refused) {
    statusIntf_->perLinkIs(intf, requested);
  }
}

// The type of a status is fixed at its creation, so a new mode takes new statuses.
void ConfigSm::handlePerlink(Pelix::IntfId intf) {
  ZEM_TRACE_CALL(8, " for {} {}", intf, initialized_);
  auto const mode = statusIntf_->perLink(intf);
  ZEM_TRACE(9, " intf: {}, per-link: {}", intf, mode);
  auto peers = peersWithStatus(intf);
  for (auto const& peer : peers) {
    ZEM_TRACE(9, " removing peerStatus for {}", peer);
    delPeerStatusInfo(peer);
  }
  std::ranges::sort(peers);
  for (auto const& peer : peers) {
    ZEM_TRACE(9, " recreating peerStatus for {}", peer);
    updatePeerStatusInfo(peer);
    doUpdatePeerInterval(peer);
  }
  if (auto* const intfState = intfStatus_.find(intf)) {
    intfState->perLinkIs(mode);
  }
}

} // namespace Vigil
