/*
 * Keeps a port-to-aggregate index beside the requests, so that finding a port's aggregate need not
 * search them all.
 */
#include "state/BfdConfig.h"

#include <algorithm>

namespace Bfd {

void BfdLagConfig::bfdReqPortIs(Pelix::IntfId const& port, bool requested) {
  // The hint goes in first, because watchers of the port look for its aggregate.
  auto& lags = (*lagsByReqPort_)[port];
  // A repeated request adds no second hint, and a withdrawn one leaves its hint in place.
  if (std::ranges::find(lags, intfId_) == lags.end()) {
    lags.push_back(intfId_);
  }
  bfdReqPortInfo().put(*this, port, requested);
}

Zem::Ptr<BfdLagConfig> ConfigBfdLag::bfdLagConfigIs(Pelix::IntfId const& lag) {
  return bfdLagConfigInfo().findOrCreate<BfdLagConfig>(*this, lag, lagsByReqPort_);
}

Pelix::IntfId ConfigBfdLag::lagOfReqPort(Pelix::IntfId const& port) const {
  auto const hints = lagsByReqPort_->find(port);
  if (hints == lagsByReqPort_->end()) {
    return {};
  }
  for (auto const& lag : hints->second) {
    // Stale hints fail here; of several aggregates that request the port, the one hinted first
    // wins.
    if (auto const config = bfdLagConfig(lag); config && config->bfdReqPort(port)) {
      return lag;
    }
  }
  return {};
}

} // namespace Bfd
