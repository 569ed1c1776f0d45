// A neighbour's packets, as the engine hands them up, straight into one session under a stand-in
// for the demultiplexer: of IPv4, of IPv6 or of a tunnel, in the state that the input starts it in.
// An input costs one session where the messages fuzzer's costs two switches, so it tries hundreds
// of times as many packets. The stand-in passes on only what the demultiplexer would.
#include "engine/ReceivedPacket.h"
#include "fuzz/Network.h"
#include "fuzz/OneSession.h"

namespace Testing {
namespace {

class Sessions {
public:
  explicit Sessions(Input& input) : input_(input) {}

  void run() {
    drive(rig_, input_, log_, {[this] { toggleAdminDown(); }}, [this] { receive(); });
  }

private:
  void toggleAdminDown() {
    rig_.status->adminDownSendingIs(!rig_.status->adminDownSending());
    rig_.clock.settle();
  }

  void receive() {
    Octets const report = input_.damaged(someControl(input_).message(), {});
    // The demultiplexer drops a report that is short, or whose headers lie outside it.
    auto const* body = Vigil::bodyOf<tickd_msg_rx_packet_change>(report);
    if (rig_.alive() && body && Vigil::ReceivedPacket::parse(*body)) {
      receivePacket(rig_, report);
      rig_.clock.settle();
    }
  }

  Input& input_;
  ManualClock clock_;
  LogCapture log_;
  SessionRig rig_{clock_, somePeer(input_)};
  EngineBehind realEngine_{rig_.demux, clock_};
};

} // namespace
} // namespace Testing

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  Testing::Input input(data, size);
  Testing::Sessions(input).run();
  return 0;
}
