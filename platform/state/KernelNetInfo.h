// The kernel's devices in one network namespace, as the host learns them from rtnetlink.
#pragma once

#include "zem/Entity.h"

namespace KernelNetInfo {

class Status : public Zem::Entity {
  ZEM_ENTITY(Status, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(Zem::String8, U32, ifIndex); // by device name
};

} // namespace KernelNetInfo
