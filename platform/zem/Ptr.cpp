/*
 * Drops one reference and deletes the object with its last.
 */
#include "zem/Ptr.h"

namespace Zem {

void PtrInterface::release() const {
  if (--references_ == 0) {
    references_ = destroying;
    delete this;
  }
}

} // namespace Zem
