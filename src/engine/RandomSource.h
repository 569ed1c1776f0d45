// Where discriminators and the source ports of an echo hunt come from. The agent uses the system's
// generator unless its entity manager offers another as a service, as a test does to replay a run.
#pragma once

#include "zem/Ptr.h"

namespace Vigil {

class RandomSource : public Zem::PtrInterface {
public:
  virtual U32 randomU32() = 0;
  U16 randomU16() { return static_cast<U16>(randomU32()); }
};

// Unpredictable to a stranger (RFC 5880 6.8.1). A draw that fails gives 0.
Zem::Ptr<RandomSource> systemRandomSource();

} // namespace Vigil
