// The stored rows, damaged as the store fuzzer damages them, straight into an agent that resumes
// its sessions from them: once, as the active agent, beside an engine that holds nothing. Rows
// that the tables accept must let it start and run. The store fuzzer also resumes warm, as a
// standby, and through a restart, at several starts an input.
#include "fuzz/DamagedStore.h"

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  using namespace Testing;
  using namespace std::chrono_literals;
  Input input(data, size);
  Recording::Store const store = damagedStore(input);
  Network network;
  restore(network.left.supervisor().store, store);
  network.left.start();
  network.clock.advance(1s);
  return 0;
}
