// A neighbour's packets, as the engine hands them up, straight into one session under a stand-in
// for the demultiplexer: of IPv4, of IPv6 or of a tunnel, in the state that the input starts it in.
// An input costs one session where the messages fuzzer's costs two switches, so it tries hundreds
// of times as many packets. The stand-in passes on only what the demultiplexer would.
#include "engine/ReceivedPacket.h"
#include "fuzz/Network.h"
#include "session/SessionRig.h"

namespace Testing {
namespace {

using Vigil::BfdMsgType;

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

class Sessions {
public:
  explicit Sessions(Input& input) : input_(input) {}

  void run() {
    start(OperState(input_.below(4)));
    while (!input_.exhausted()) {
      switch (input_.below(16)) {
      case 0:
        rig_.clock.advance(input_.pause());
        break;
      case 1:
        expire();
        break;
      case 2:
        rig_.status->adminDownSendingIs(!rig_.status->adminDownSending());
        rig_.clock.settle();
        break;
      default:
        receive();
      }
    }
    requireNothingThrown(log_);
  }

private:
  void start(OperState state) {
    if (rig_.peer.type != SessionType::vxlan) {
      return rig_.startIn(state);
    }
    rig_.start();
    Bfd::VxlanTunnel const tunnel{.outerSrcIp = address("192.0.2.1"),
                                  .outerDstIp = address("192.0.2.2"),
                                  .vniAndReserved = 5000 << 8,
                                  .innerSrcIp = address("10.0.0.1"),
                                  .innerDstMac = {2, 0, 0, 0, 0, 2}};
    auto const config = Zem::make<Bfd::VxlanTunnelConfig>(rig_.peer, tunnel, Bfd::BfdIntfConfig{});
    dynamic_cast<Vigil::VxlanTunnelSessionSm&>(rig_.session()).vxlanTunnelCfgIs(config);
    rig_.clock.settle();
  }

  // Mostly what a neighbour in some state would send, at times with fields that none would.
  Control someControl() {
    Control control{.state = OperState(input_.below(4)),
                    .poll = input_.oneIn(4),
                    .final = input_.oneIn(4),
                    .demand = input_.oneIn(16),
                    .authentication = input_.oneIn(16)};
    if (input_.oneIn(4)) {
      control.version = input_.byte();
      control.mult = input_.byte();
      control.myDisc = input_.number();
      control.yourDisc = input_.oneIn(2) ? 0 : input_.number();
    }
    if (input_.oneIn(2)) {
      control.minTx = input_.number();
      control.minRx = input_.number();
      control.echoRx = input_.number();
    }
    return control;
  }

  void receive() {
    Octets const report = input_.damaged(someControl().message(), {});
    // The demultiplexer drops a report that is short, or whose headers lie outside it.
    auto const* body = Vigil::bodyOf<tickd_msg_rx_packet_change>(report);
    if (rig_.alive() && body && Vigil::ReceivedPacket::parse(*body)) {
      rig_.deliver(report, BfdMsgType::rxPacketChangeMsg);
    }
  }

  // As the engine reports an expiry: with the message that the session gave it for one.
  void expire() {
    if (rig_.alive() && !rig_.all("rxSet").empty()) {
      rig_.expireDetectionTimer();
    }
  }

  Input& input_;
  ManualClock clock_;
  LogCapture log_;
  SessionRig rig_{clock_, somePeer(input_)};
};

} // namespace
} // namespace Testing

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  Testing::Input input(data, size);
  Testing::Sessions(input).run();
  return 0;
}
