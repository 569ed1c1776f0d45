// An echo session beside its parent under the stand-in for the demultiplexer: its echoes come back,
// or others that claim to be echoes, damaged at times; the engine replays its timer, whose expiry
// it leaves to the agent; the parent's state, its shutdown and the echo intervals that either side
// asks for change; and time passes. An input costs one session where the messages fuzzer's costs
// two switches.
#include "engine/ReceivedPacket.h"
#include "fuzz/Network.h"
#include "fuzz/OneSession.h"
#include "session/EchoSessionSm.h"

namespace Testing {
namespace {

using Vigil::BfdMsgType;

constexpr U32 echoDisc = 0xEC40;
constexpr U32 ownLink = 7;

class Echo {
public:
  explicit Echo(Input& input) : input_(input) {
    rig_.demux.ethIntfs->intfStatusIs(rig_.peer.intf)->addrIs({2, 0, 0, 0, 0, 1});
    rig_.demux.neighborMac = {2, 0, 0, 0, 0, 2};
    rig_.demux.lagOf.put(rig_.peer.intf, Pelix::IntfId("Ethernet1"));
    rig_.demux.statusPeer()->intfToPeerMapIs(rig_.peer.intf)->kernelIfIndexIs(ownLink);
    rig_.status->statusIs(OperState::up);
    rig_.status->requiredMinEchoRxIntervalIs(50);
    rig_.status->remoteMinEchoRxIntervalIs(200);
    echo_ = Vigil::echoSessionSmFactory({echoDisc, rig_.peer, &rig_.demux, rig_.status, false},
                                        rig_.demux.wheel);
  }

  void run() {
    while (!input_.exhausted()) {
      switch (input_.below(16)) {
      case 0:
        clock_.advance(input_.pause());
        break;
      case 1:
        rig_.status->statusIs(OperState(input_.below(4)));
        break;
      case 2:
        rig_.status->adminDownSendingIs(!rig_.status->adminDownSending());
        break;
      case 3:
        rig_.status->remoteMinEchoRxIntervalIs(Bfd::BfdInterval::limited(input_.number()));
        break;
      case 4:
        rig_.status->requiredMinEchoRxIntervalIs(Bfd::BfdInterval::limited(input_.number()));
        break;
      case 5:
        replayTimer();
        break;
      default:
        comesBack();
      }
      clock_.settle();
    }
    requireNothingThrown(log_);
    if (readBack_) {
      requireReadable(rig_.demux);
    }
  }

private:
  // Mostly its own frame back, as the engine hands it up.
  void comesBack() {
    Pelix::IpAddr const neighbour{10, 0, 0, 2};
    EchoReturn echo{.link = input_.oneIn(8) ? input_.number() : 0};
    if (input_.oneIn(8)) {
      echo.srcPort = Pelix::UdpPort(input_.number());
    }
    if (input_.oneIn(8)) {
      echo.src = neighbour;
    }
    if (input_.oneIn(8)) {
      echo.dst = neighbour;
    }
    if (input_.oneIn(8)) {
      echo.port = Vigil::bfdControlPort;
    }
    Octets const report = input_.damaged(echo.message(rig_.status->echoSrcUdpPort()), {});
    // The demultiplexer drops a report that is short, or whose headers lie outside it.
    auto const* body = Vigil::bodyOf<tickd_msg_rx_packet_change>(report);
    if (body && Vigil::ReceivedPacket::parse(*body)) {
      echo_->handleBfdMsg(report, BfdMsgType::rxPacketChangeMsg);
    }
  }

  void replayTimer() {
    tickd_msg_rx_set_session report;
    report.timerActiveIs(input_.oneIn(2));
    rig_.demux.reconciling = input_.oneIn(4);
    echo_->handleBfdMsg(Pelix::bytesOf(report), BfdMsgType::rxSetSessionMsg);
  }

  Input& input_;
  // Reading back costs as much as the rest of an input.
  bool const readBack_ = input_.oneIn(4);
  ManualClock clock_;
  LogCapture log_;
  SessionRig rig_{clock_};
  EngineBehind realEngine_{rig_.demux, clock_};
  Zem::Ptr<Vigil::EchoSessionSm> echo_;
};

} // namespace
} // namespace Testing

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  Testing::Input input(data, size);
  Testing::Echo(input).run();
  return 0;
}
