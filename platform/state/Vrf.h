// The numbers by which the neighbour table knows VRFs. The host publishes id to name; a reader
// that needs the other direction owns a ReverseMapper.
#pragma once

#include "state/VrfName.h"
#include "zem/Watcher.h"

namespace Vrf::VrfIdMap {

constexpr U32 invalidVrfId = 0xFFFFFFFF;

class Status : public Zem::Entity {
  ZEM_ENTITY(Status, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(U32, L3::VrfName, vrfIdToName);
};

class NameToIdMap : public Zem::Entity {
  ZEM_ENTITY(NameToIdMap, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(L3::VrfName, U32, nameToId);

  // invalidVrfId for a VRF that has none; 0 may well be the id of another.
  U32 vrfId(L3::VrfName const& vrf) const {
    U32 const* const id = nameToId().find(vrf);
    return id != nullptr ? *id : invalidVrfId;
  }
};

// Fills the NameToIdMap before its constructor returns, and keeps it in step.
class ReverseMapper : public Zem::Machine {
  ZEM_MACHINE(ReverseMapper);
  ReverseMapper(Zem::Ptr<Status const> const& status, Zem::Ptr<NameToIdMap> nameToIdMap);

private:
  void handleVrfIds();

  ZEM_WATCHER(ZemStatus, Status const);

  ZemStatus status_;
  Zem::Ptr<NameToIdMap> nameToIdMap_;
};

} // namespace Vrf::VrfIdMap
