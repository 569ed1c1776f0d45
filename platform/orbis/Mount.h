// Mounts: how an agent declares the entities that it needs. A mount makes its entity when the path
// is empty, so every successful mount yields one; it fails when another type is there.
#pragma once

#include <optional>

#include "orbis/EntityManager.h"
#include "zem/Clock.h"

namespace Orbis {

enum MountStatus : U8 { mountSuccess_, mountTypeMismatch_ };

struct Mount {
  // An asterisk marks where a mount nested in another one begins; it is no part of the path.
  Zem::String8 path;
  Type type;
  // "r" or "w", and flags. It documents the access: one process needs no arbitration.
  std::string_view mode;
};

class Mounter {
public:
  virtual ~Mounter() = default;

  // Called once for each closed group, on a later turn of the loop.
  virtual void doMountsComplete(MountStatus mountStatus, Zem::Ptr<EntityManager> const& em) = 0;

private:
  friend class MountGroup;

  std::optional<Zem::Timer> completion_;
};

class MountGroup : public Zem::PtrInterface {
public:
  MountGroup(Zem::Ptr<EntityManager> em, Mounter& mounter)
      : em_(std::move(em)), mounter_(mounter) {}

  void doMount(Mount const& mount);
  void doClose();

private:
  Zem::Ptr<EntityManager> em_;
  Mounter& mounter_;
  MountStatus status_ = mountSuccess_;
};

} // namespace Orbis
