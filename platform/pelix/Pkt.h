// A counted packet buffer that is built back to front. Its capacity is fixed at birth and shares
// one allocation with the object, so prepending never moves a byte and overlays stay valid for as
// long as the packet lives.
#pragma once

#include "pelix/Overlay.h"
#include "zem/Ptr.h"

namespace Pelix {

class Pkt final : public Zem::PtrInterface {
public:
  // An empty packet. Once filled to its capacity it starts on an 8-byte boundary.
  static Zem::Ptr<Pkt> withCapacity(size_t capacity);

  // Makes room for `size` zero bytes at the head and returns them. They must fit.
  MutableBytes newSharedHeadData(size_t size);

  template <Overlay T> T* prepend() { return mutableOverlay<T>(newSharedHeadData(sizeof(T))); }

  size_t length() const { return capacity_ - head_; }
  MutableBytes bytes() { return {reinterpret_cast<U8*>(this + 1) + head_, length()}; }
  Bytes bytes() const { return const_cast<Pkt*>(this)->bytes(); }

  // The allocation is larger than the object, so it must not be released by size.
  static void operator delete(void* memory) { ::operator delete(memory); }

private:
  explicit Pkt(U16 capacity) : capacity_(capacity), head_(capacity) {}

  U16 const capacity_;
  U16 head_;
};

} // namespace Pelix
