/*
 * Moves a watcher between the lists of entities, and tells an entity's watchers of a change,
 * logging a handler's exception before going on.
 */
#include "zem/Watcher.h"

#include "zem/Log.h"

namespace Zem {

bool Notifiee::bind(Ptr<Entity const> entity) {
  if (entity == entity_) {
    return false;
  }
  if (entity_) {
    entity_->notifiees_.remove(*this);
  }
  if (entity) {
    entity->notifiees_.append(*this);
  }
  entity_ = std::move(entity);
  return true;
}

void Detail::Notifier::notify(Entity const& entity, AttributeId attribute, void const* key) {
  if (entity.notifiees_.empty()) {
    return;
  }
  // A handler may drop the last other reference; the entity must outlast the pass.
  Ptr<Entity const> const keepAlive(&entity);
  SafeList::Walk pass(entity.notifiees_);
  while (ListNode* const node = pass.step()) {
    try {
      static_cast<Notifiee*>(node)->notify({attribute, key, pass});
    } catch (std::exception const& error) {
      logHandlerException(typeName(typeid(entity)), error);
    }
  }
}

} // namespace Zem
