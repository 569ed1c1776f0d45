#include "orbis/EntityManager.h"

#include <algorithm>

#include "orbis/Mount.h"

namespace Orbis {
namespace {

std::vector<Zem::Name> steps(std::string_view path) {
  std::vector<Zem::Name> names;
  while (!path.empty()) {
    std::size_t const length = std::min(path.find('/'), path.size());
    if (length != 0) {
      names.emplace_back(path.substr(0, length));
    }
    path.remove_prefix(std::min(length + 1, path.size()));
  }
  return names;
}

} // namespace

Zem::Ptr<Zem::Entity> EntityManager::getEntity(std::string_view path) const {
  Zem::Ptr<Zem::Entity> entity = root_;
  for (Zem::Name const& name : steps(path)) {
    auto const dir = Zem::dynamicCast<Zem::Dir>(entity);
    entity = dir ? dir->entityPtr(name) : nullptr;
  }
  return entity;
}

Zem::Ptr<Zem::Entity> EntityManager::entityIs(std::string_view path, Type const& type) {
  Zem::Ptr<Zem::Entity> entity = root_;
  auto const names = steps(path);
  for (Zem::Name const& name : names) {
    auto const dir = Zem::dynamicCast<Zem::Dir>(entity);
    if (!dir) {
      return nullptr;
    }
    entity = dir->entityPtr(name);
    if (!entity) {
      entity = (&name == &names.back() ? type : Orbis::type<Zem::Dir>).create(name);
      dir->entityPtrIs(entity);
    }
  }
  return type.matches(*entity) ? entity : nullptr;
}

Zem::Ptr<MountGroup> EntityManager::getMountGroup(Mounter& mounter) {
  return Zem::make<MountGroup>(this, mounter);
}

} // namespace Orbis
