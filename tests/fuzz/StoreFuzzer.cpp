// The stored state. Rows that the tables accept must let an agent start, as the active one and as a
// standby: a state that made it abort would do so at every start.
#include "fuzz/DamagedStore.h"

namespace Testing {
namespace {

// Warm, the engine already holds the sessions, resumed from the recorded store, and a standby meets
// the damage as a change. The neighbour is not started: it only returns echoes, and an input costs
// a start or two where a handshake cost two and seconds of packets.
void resume(Recording::Store const& store, bool warm, bool asStandby) {
  Network network;
  Switch& left = network.left;
  if (warm) {
    restore(left.supervisor().store, Recording::get().store);
    left.start();
    network.clock.settle();
    if (asStandby) {
      left.addStandby();
      network.clock.settle();
    }
    left.kill();
  }
  restore(left.supervisor().store, store);
  if (asStandby) {
    warm ? left.replicateFrom(left.supervisor()) : void(left.addStandby());
    network.clock.advance(100ms);
    left.switchOver();
  } else {
    left.start();
  }
  network.clock.advance(1500ms);
  left.config.requests.clear();
  left.config.tunnels.clear();
  left.apply();
  network.clock.advance(1500ms);
  left.restart();
}

} // namespace
} // namespace Testing

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  using namespace Testing;
  Input input(data, size);
  bool const asStandby = input.oneIn(2);
  bool const warm = input.oneIn(2);
  Recording::Store const store = damagedStore(input);
  resume(store, warm, asStandby);
  return 0;
}
