#include "orbis/Mount.h"

#include "zem/Activity.h"

namespace Orbis {

void MountGroup::doMount(Mount const& mount) {
  Zem::String8 path = mount.path;
  std::erase(path, '*');
  if (!em_->entityIs(path, mount.type)) {
    status_ = mountTypeMismatch_;
  }
}

void MountGroup::doClose() {
  mounter_.completion_.emplace(
      [&mounter = mounter_, status = status_, em = em_] { mounter.doMountsComplete(status, em); });
  mounter_.completion_->timeMinIs(Zem::now());
}

} // namespace Orbis
