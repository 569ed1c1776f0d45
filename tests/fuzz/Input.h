// A fuzzer's bytes, read as a series of choices. Random bytes would never guess a discriminator, so
// the targets use them to pick something that a working switch produced, and to damage that.
#pragma once

#include "support/rig/Frame.h"
#include "zem/Error.h"

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size);

namespace Testing {

class Input {
public:
  Input(U8 const* data, size_t size) : rest_(data, size) {}

  // From then on every choice is zero.
  bool exhausted() const { return rest_.empty(); }

  U8 byte();
  U32 word();
  size_t below(size_t limit);
  bool oneIn(size_t times) { return below(times) == times - 1; }
  Octets octets();
  // Mostly one at the edge of some range.
  U32 number();
  // From under a millisecond to some seconds.
  Zem::Nanoseconds pause();

  auto& pick(auto& choices) { return *std::next(choices.begin(), below(choices.size())); }

  // After a few edits, or none. Some of them put in a piece of `other`.
  Octets damaged(Octets bytes, Octets const& other);

private:
  void edit(Octets& bytes, Octets const& other);

  Pelix::Bytes rest_;
};

} // namespace Testing
