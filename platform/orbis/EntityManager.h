// The state database as one process sees it: a tree of entities by path, shared by the host, which
// fills the inputs, and the agent, which mounts them. The host owns it.
#pragma once

#include <string_view>
#include <typeindex>
#include <vector>

#include "zem/Dir.h"

namespace Orbis {

class MountGroup;
class Mounter;

// What it takes to make, and to recognise, an entity of one type.
struct Type {
  Zem::Ptr<Zem::Entity> (*create)(Zem::Name const& name);
  bool (*matches)(Zem::Entity const& entity);
};

template <class T>
constexpr Type type{
    [](Zem::Name const& name) -> Zem::Ptr<Zem::Entity> { return Zem::make<T>(name); },
    [](Zem::Entity const& entity) { return dynamic_cast<T const*>(&entity) != nullptr; },
};

class EntityManager : public Zem::PtrInterface {
public:
  // Null when the path holds nothing. Empty steps, such as a trailing slash, do not count.
  Zem::Ptr<Zem::Entity> getEntity(std::string_view path) const;

  // Null also for an entity of another type.
  template <class T> Zem::Ptr<T> getEntity(std::string_view path) const {
    return Zem::dynamicCast<T>(getEntity(path));
  }

  // The entity at the path, made first, with the directories above it, when there is none. Null
  // when one of another type is in the way.
  Zem::Ptr<Zem::Entity> entityIs(std::string_view path, Type const& type);

  template <class T> Zem::Ptr<T> entityIs(std::string_view path) {
    return Zem::dynamicCast<T>(entityIs(path, type<T>));
  }

  Zem::Ptr<MountGroup> getMountGroup(Mounter& mounter);

  // What stands in for a part of the operating system (sockets, randomness), so that a test can
  // run whole switches in one process. Null when nothing does.
  template <class T> Zem::Ptr<T> service() const {
    return static_cast<T*>(services_.get(typeid(T)).get());
  }
  template <class T> void serviceIs(Zem::Ptr<std::type_identity_t<T>> const& service) {
    services_.put(typeid(T), service);
  }

private:
  Zem::Ptr<Zem::Dir> root_ = Zem::make<Zem::Dir>();
  Zem::HashMap<std::type_index, Zem::Ptr<Zem::PtrInterface>> services_;
};

} // namespace Orbis
