// Requests straight into an engine that holds nothing yet: its reading of datagrams of netlink
// messages, of the body of each kind of request, and what it answers. Without the recorded entries
// to install first, an input costs a fraction of one of the engine with them.
#include "fuzz/EngineUnderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  Testing::Input input(data, size);
  Testing::EngineUnderFuzz engine(input, Testing::EngineUnderFuzz::Start::empty);
  do {
    engine.takeRequest();
  } while (!input.exhausted());
  engine.run();
  return 0;
}
