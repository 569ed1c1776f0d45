// Requests into the engine. Frames and time come between them, to put what they installed to work.
#include "fuzz/EngineUnderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  Testing::Input input(data, size);
  Testing::EngineUnderFuzz engine(input);
  while (!input.exhausted()) {
    switch (input.below(12)) {
    case 0:
    case 1:
      engine.passTime();
      break;
    case 2:
      engine.sufferMishap();
      break;
    case 3:
    case 4:
      engine.receiveFrame();
      break;
    default:
      engine.takeRequest();
    }
  }
  return 0;
}
