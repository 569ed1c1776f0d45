// Must not compile: one attribute more than the counter can number.
#include "support/WideEntity.h"

class TooWide : public Zem::Entity {
  ZEM_ENTITY(TooWide, Entity);
  WIDE_ENTITY_64(a);
  WIDE_ENTITY_64(b);
  ZEM_ATTRIBUTE(U32, oneTooMany);
};
