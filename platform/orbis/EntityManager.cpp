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

Zem::Ptr<Zem::Entity> lookUp(Zem::Ptr<Zem::Entity> entity, std::vector<Zem::Name> const& names) {
  for (Zem::Name const& name : names) {
    auto const dir = Zem::dynamicCast<Zem::Dir>(entity);
    entity = dir ? dir->entityPtr(name) : nullptr;
  }
  return entity;
}

} // namespace

Zem::Ptr<Zem::Entity> EntityManager::getEntity(std::string_view path) const {
  return lookUp(root_, steps(path));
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

void EntityManager::entityDel(std::string_view path) {
  auto names = steps(path);
  ZEM_ASSERT(!names.empty());
  Zem::Name const name = names.back();
  names.pop_back();
  if (auto const dir = Zem::dynamicCast<Zem::Dir>(lookUp(root_, names))) {
    dir->entityPtrDel(name);
  }
}

Zem::Ptr<MountGroup> EntityManager::getMountGroup(Mounter& mounter) {
  return Zem::make<MountGroup>(this, mounter);
}

} // namespace Orbis
