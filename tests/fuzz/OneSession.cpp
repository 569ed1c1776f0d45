#include "fuzz/OneSession.h"

#include <utility>

namespace Testing {

Bfd::Peer somePeer(Input& input) {
  switch (input.below(3)) {
  case 0:
    return peerAt("10.0.0.2");
  case 1:
    return peerAt("2001:db8::2");
  default:
    return peerAt("10.0.0.2", SessionType::vxlan, "");
  }
}

void startIn(SessionRig& rig, OperState state) {
  if (rig.peer.type != SessionType::vxlan) {
    return rig.startIn(state);
  }
  rig.start();
  tunnelIs(rig);
}

void tunnelIs(SessionRig& rig) {
  Bfd::VxlanTunnel const tunnel{.outerSrcIp = address("192.0.2.1"),
                                .outerDstIp = address("192.0.2.2"),
                                .vniAndReserved = 5000 << 8,
                                .innerSrcIp = address("10.0.0.1"),
                                .innerDstMac = {2, 0, 0, 0, 0, 2}};
  auto const config = Zem::make<Bfd::VxlanTunnelConfig>(rig.peer, tunnel, Bfd::BfdIntfConfig{});
  dynamic_cast<Vigil::VxlanTunnelSessionSm&>(rig.session()).vxlanTunnelCfgIs(config);
  rig.clock.settle();
}

Control someControl(Input& input) {
  Control control{.state = OperState(input.below(4)),
                  .poll = input.oneIn(4),
                  .final = input.oneIn(4),
                  .demand = input.oneIn(16),
                  .authentication = input.oneIn(16)};
  if (input.oneIn(4)) {
    control.version = input.byte();
    control.mult = input.byte();
    control.myDisc = input.number();
    control.yourDisc = input.oneIn(2) ? 0 : input.number();
  }
  if (input.oneIn(2)) {
    control.minTx = input.number();
    control.minRx = input.number();
    control.echoRx = input.number();
  }
  return control;
}

void expire(SessionRig& rig) {
  if (rig.alive() && !rig.all("rxSet").empty()) {
    rig.expireDetectionTimer();
  }
}

void endSync(SessionRig& rig) {
  if (!rig.alive() || !rig.session().syncing()) {
    return;
  }
  rig.session().syncingIs(false);
  if (std::exchange(rig.demux.reconciling, false)) {
    rig.session().handleReconciled();
  }
  rig.clock.settle();
}

} // namespace Testing
