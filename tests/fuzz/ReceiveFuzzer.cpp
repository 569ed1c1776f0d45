// The engine's reports straight into one session under a stand-in for the demultiplexer: of IPv4,
// of IPv6 or of a tunnel, in the state that the input starts it in, and at times resumed by a new
// process, or by the standby taking over, with a synchronisation open. The reports are those that
// the demultiplexer passes on to a session: a received packet, the replays of its packet and of its
// timer, its failure and its counters, made from what the session asked the engine for (a resumed
// one's, from what the process before it asked for), damaged, a few of them to a datagram. An input
// costs one session where the messages fuzzer's costs two switches. The stand-in splits the
// datagram and routes its messages as the demultiplexer does.
#include "engine/ReceivedPacket.h"
#include "fuzz/Network.h"
#include "fuzz/OneSession.h"

namespace Testing {
namespace {

using Vigil::BfdMsgType;

class Receive {
public:
  explicit Receive(Input& input) : input_(input) {}

  void run() {
    drive(rig_, input_, log_, {[this] { resume(); }, [this] { endSync(rig_); }},
          [this] { receive(); });
  }

private:
  // The engine keeps what the last process programmed, and replays it when asked.
  void resume() {
    if (!rig_.alive()) {
      return;
    }
    rig_.demux.remove(rig_.disc);
    rig_.demux.reconciling = input_.oneIn(2);
    rig_.start(true);
    // Its tunnel may be gone.
    if (rig_.peer.type == SessionType::vxlan && !input_.oneIn(4)) {
      tunnelIs(rig_);
    }
  }

  void receive() {
    Octets datagram;
    do {
      Octets const message = someReport();
      datagram.insert(datagram.end(), message.begin(), message.end());
      datagram.resize(NLMSG_ALIGN(datagram.size()));
    } while (input_.oneIn(4));
    // Without spare capacity, so that the sanitizer sees a read past the end.
    datagram = input_.oneIn(8) ? input_.damaged(datagram, {}) : Octets(datagram);
    for (Pelix::NetlinkMessage const& message : Pelix::NetlinkMessages(datagram)) {
      route(message);
    }
    rig_.clock.settle();
  }

  // One with its netlink header, its body damaged.
  Octets someReport() {
    U16 type = tickd_msg_rx_packet_change::nlType;
    Octets body;
    switch (size_t const kind = input_.below(8)) {
    case 0:
    case 1:
      // The engine replays them as it took them.
      if (auto const* request = someRequest(kind == 0 ? Vigil::BfdMsgTxSetPacket::nlType
                                                      : Vigil::BfdMsgRxSetSession::nlType)) {
        type = request->type;
        body = request->payload;
      }
      break;
    case 2:
      // The engine returns the one that came with the timer.
      if (auto const* request = someRequest(Vigil::BfdMsgRxSetSession::nlType)) {
        Pelix::Bytes const failure =
            Vigil::trailerOf(request->body<Vigil::BfdMsgRxSetSession>()).subspan(sizeof(nlmsghdr));
        type = Vigil::BfdMsgSessionFailure::nlType;
        body.assign(failure.begin(), failure.end());
      }
      break;
    case 3: {
      Vigil::BfdMsgTxStats counters;
      counters.headerIs(rig_.disc);
      type = Vigil::BfdMsgTxStats::nlType;
      body = Octets(Pelix::bytesOf(counters).begin(), Pelix::bytesOf(counters).end());
      break;
    }
    default:
      break;
    }
    if (body.empty()) {
      body = packet();
    }
    auto const& requests = rig_.demux.requests;
    body = input_.damaged(std::move(body), requests.empty() ? Octets() : requests.back().payload);
    nlmsghdr const header{U32(sizeof(nlmsghdr) + body.size()), type, 0, 0, 0};
    Octets message(Pelix::bytesOf(header).begin(), Pelix::bytesOf(header).end());
    message.insert(message.end(), body.begin(), body.end());
    return message;
  }

  // A neighbour's, as the engine hands it up: under the discriminator that it names, and with the
  // interface that it came in on unless it came through a tunnel.
  Octets packet() {
    Control const control = someControl(input_);
    Octets body = control.message();
    auto& report = *Pelix::mutableOverlay<tickd_msg_rx_packet_change>(body);
    report.discIs(control.yourDisc);
    if (rig_.peer.type != SessionType::vxlan) {
      report.ifindexIs(ifIndex);
    }
    if (rig_.peer.ip.isV4()) {
      Pelix::mutableOverlay<Pelix::IpHdr>(body, sizeof report)->srcIs(rig_.peer.ip.v4Addr());
    }
    return body;
  }

  // Mostly the last, which is what the engine holds.
  EngineRequest const* someRequest(U16 type) {
    std::vector<EngineRequest const*> found;
    for (EngineRequest const& request : rig_.demux.requests) {
      if (request.type == type && request.disc() == rig_.disc) {
        found.push_back(&request);
      }
    }
    if (found.empty()) {
      return nullptr;
    }
    return input_.oneIn(4) ? input_.pick(found) : found.back();
  }

  // To the session only what the demultiplexer passes on to it: a message of a type that a session
  // takes, whose body fits, by the discriminator in the body. The rest is the demultiplexer's own,
  // or of a type that the engine does not send.
  void route(Pelix::NetlinkMessage const& message) {
    switch (message.type()) {
    case Vigil::BfdMsgTxSetPacket::nlType:
      return pass<Vigil::BfdMsgTxSetPacket>(message, BfdMsgType::txSetPacketMsg);
    case Vigil::BfdMsgRxSetSession::nlType:
      return pass<Vigil::BfdMsgRxSetSession>(message, BfdMsgType::rxSetSessionMsg);
    case Vigil::BfdMsgTxStats::nlType:
      return pass<Vigil::BfdMsgTxStats>(message, BfdMsgType::txStatsMsg);
    case Vigil::BfdMsgSessionFailure::nlType:
      return pass<Vigil::BfdMsgSessionFailure>(message, BfdMsgType::sessionFailureMsg);
    case tickd_msg_rx_packet_change::nlType:
      return passPacket(message);
    default:
      return;
    }
  }

  template <class Body> void pass(Pelix::NetlinkMessage const& message, BfdMsgType type) {
    auto const* body = Vigil::bodyOf<Body>(message);
    if (body && body->discriminator() == rig_.disc && rig_.alive()) {
      rig_.session().handleBfdMsg(Vigil::bodyBytes(*body), type);
    }
  }

  // One that names no session is known by its interface and its source, or a tunnel's by its
  // source alone.
  void passPacket(Pelix::NetlinkMessage const& message) {
    auto const* body = Vigil::bodyOf<tickd_msg_rx_packet_change>(message);
    auto const packet = body ? Vigil::ReceivedPacket::parse(*body) : std::nullopt;
    if (!packet || !rig_.alive()) {
      return;
    }
    bool const tunnel = rig_.peer.type == SessionType::vxlan;
    bool const found = packet->srcIp == rig_.peer.ip && (tunnel || body->ifindex() == ifIndex);
    if (body->disc() == rig_.disc || (body->disc() == 0 && found)) {
      receivePacket(rig_, Vigil::bodyBytes(*body));
    }
  }

  // The rig's.
  static constexpr U32 ifIndex = 7;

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
  Testing::Receive(input).run();
  return 0;
}
