/*
 * Allocates packets with their buffer behind them and fills them from the end towards the front.
 */
#include "pelix/Pkt.h"

#include <algorithm>
#include <limits>
#include <new>

#include "zem/Error.h"

namespace Pelix {

Zem::Ptr<Pkt> Pkt::withCapacity(size_t capacity) {
  ZEM_ASSERT(capacity <= std::numeric_limits<U16>::max());
  void* memory = ::operator new(sizeof(Pkt) + capacity);
  return Zem::Ptr<Pkt>::adopt(::new (memory) Pkt(static_cast<U16>(capacity)));
}

MutableBytes Pkt::newSharedHeadData(size_t size) {
  ZEM_ASSERT(size <= head_);
  head_ = static_cast<U16>(head_ - size);
  // bytes() already starts at the lowered head: in an empty packet of capacity 100, size 8 gives
  // offset 92.
  MutableBytes head = bytes().first(size);
  std::ranges::fill(head, 0);
  return head;
}

} // namespace Pelix
