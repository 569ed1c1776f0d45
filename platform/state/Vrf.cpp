#include "state/Vrf.h"

namespace Vrf::VrfIdMap {

ReverseMapper::ReverseMapper(Zem::Ptr<Status const> const& status,
                             Zem::Ptr<NameToIdMap> nameToIdMap)
    : status_(this, status), nameToIdMap_(std::move(nameToIdMap)) {
  if (status_) {
    handleVrfIds();
  }
}

void ReverseMapper::ZemStatus::react(Change const& change) {
  change.on(Status::vrfIdToNameAttr, [this] { owner().handleVrfIds(); });
}

// VRFs are few and rarely change, so every change is answered by comparing the two maps whole.
void ReverseMapper::handleVrfIds() {
  for (auto const& [vrf, id] : nameToIdMap_->nameToId()) {
    if (status_->vrfIdToName(id) != vrf) {
      nameToIdMap_->nameToIdDel(vrf);
    }
  }
  for (auto const& [id, vrf] : status_->vrfIdToName()) {
    nameToIdMap_->nameToIdIs(vrf, id);
  }
}

} // namespace Vrf::VrfIdMap
