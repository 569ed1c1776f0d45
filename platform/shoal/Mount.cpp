/*
 * Records mounted tables in one service per entity manager.
 */
#include "shoal/Mount.h"

namespace ZemShoal {

void Mount::handleInitialized() {
  if (!em_->service<Mounted>()) {
    em_->serviceIs<Mounted>(Zem::make<Mounted>());
  }
  // Null until now, so this must run before the first mount, unmount or lookup.
  mounted_ = em_->service<Mounted>();
}

void Mount::doMount(Zem::String8 const& path, Orbis::Type const& type, MountInfo info) {
  if (em_->entityIs(path, type)) {
    mounted_->tables.put(path, info.access);
  }
}

void Mount::doUnmount(Zem::String8 const& path) {
  mounted_->tables.take(path);
}

} // namespace ZemShoal
