// What a target builds on first use, such as a static table, the recorded network or the library
// of a file format, is built before fuzzing starts, by inputs of its own. Otherwise the first input
// to be run would take paths that its later runs do not, and a copy of it would be kept for theirs.
#include <random>

#include "fuzz/Input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::mt19937 random(0x5EED);
  for (int input = 0; input < 64; ++input) {
    Testing::Octets bytes(input * 4 % 256);
    for (U8& byte : bytes) {
      byte = U8(random());
    }
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  return 0;
}
