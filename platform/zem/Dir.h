// A directory: an entity that holds other entities, of any type, by name.
#pragma once

#include "zem/Entity.h"

namespace Zem {

class Dir : public Entity {
  ZEM_ENTITY(Dir, Entity);
  using Entity::Entity;

  ZEM_REFERENCES(Name, Entity, entityPtr, name);

  // In one process a name and its entity come and go together, so the entries are the pointers.
  static constexpr auto entryAttr = entityPtrAttr;
  Entity const* entry(Name const& name) const { return entityPtr(name).get(); }
  Ptr<Entity> entityRef(Name const& name) const { return entityPtr().get(name); }

  // The entity of that name, made first unless one of this type is there.
  template <class T> Ptr<T> entityIs(Name const& name) {
    Ptr<T> entity = dynamicCast<T>(entityPtr(name));
    if (!entity) {
      entity = make<T>(name);
      entityPtrIs(entity);
    }
    return entity;
  }
};

} // namespace Zem
