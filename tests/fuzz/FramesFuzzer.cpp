// Frames from the wire into an engine with sessions of every kind.
#include "fuzz/EngineUnderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  Testing::Input input(data, size);
  Testing::EngineUnderFuzz engine(input);
  while (!input.exhausted()) {
    switch (input.below(12)) {
    case 0:
      engine.passTime();
      break;
    case 1:
      engine.sufferMishap();
      break;
    default:
      engine.receiveFrame();
    }
  }
  return 0;
}
