// Access to the tables that change too often for the state database: neighbours, VRF ids and each
// namespace's devices. Their writer is in this process, so they lie in the entity manager's tree,
// where it fills them, and a mount only records that the agent reads one.
#pragma once

#include "orbis/EntityManager.h"

namespace ZemShoal {

struct MountInfo {
  enum Access : U32 { reader = 1, namespaceReader = 3 };
  Access access = reader;
};

class Mount {
public:
  explicit Mount(Zem::Ptr<Orbis::EntityManager> em) : em_(std::move(em)) {}

  void handleInitialized();

  // A table that its writer has not made yet is made empty, and fills later.
  void doMount(Zem::String8 const& path, Orbis::Type const& type, MountInfo info);
  void doUnmount(Zem::String8 const& path);

  // Null unless a table of this type is mounted there.
  template <class T> Zem::Ptr<T> getEntity(Zem::String8 const& path) const {
    return mounted_->tables.contains(path) ? em_->getEntity<T>(path) : nullptr;
  }

private:
  // Shared by all mount objects of one entity manager: a mount outlives the object that made it.
  struct Mounted : Zem::PtrInterface {
    Zem::HashMap<Zem::String8, MountInfo::Access> tables;
  };

  Zem::Ptr<Orbis::EntityManager> em_;
  Zem::Ptr<Mounted> mounted_;
};

} // namespace ZemShoal
