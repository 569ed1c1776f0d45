#include "fuzz/OneSession.h"

#include <unordered_set>
#include <utility>

#include "engine/ReceivedPacket.h"
#include "fuzz/ControlPacket.h"
#include "fuzz/Network.h"

namespace Testing {
namespace {

// The checks of reception that are the session's own: the demultiplexer has found it by the
// discriminators and the interface, and no session holds a key, so one that asks to be
// authenticated is discarded.
std::optional<OperState> stateIfTaken(Pelix::Bytes payload, Pelix::UdpPort port) {
  auto const pkt = ControlPacket::read(payload);
  if (!pkt || !pkt->wellFormed() || pkt->authenticated || port != Vigil::bfdControlPort ||
      (pkt->yourDisc == 0 && pkt->state != OperState::down && pkt->state != OperState::adminDown)) {
    return std::nullopt;
  }
  return pkt->state;
}

// The state table, in the words of RFC 5880 6.8.6.
OperState stateAfter(OperState local, OperState received) {
  using enum OperState;
  if (local == adminDown) {
    return adminDown;
  }
  if (received == adminDown) {
    return down;
  }
  switch (local) {
  case down:
    return received == down ? init : received == init ? up : down;
  case init:
    return received == down ? init : up;
  default:
    return received == down ? down : up;
  }
}

// Until the tunnel is given, a tunnel's session has nothing to receive on.
bool receives(SessionRig const& rig) {
  auto const& session = rig.session();
  auto const* const tunnel = dynamic_cast<Vigil::VxlanTunnelSessionSm const*>(&session);
  return session.initialized() && (!tunnel || tunnel->vxlanTunnelCfg());
}

// Whether this row was read before in this process; one that cannot be read ends it. The rows are
// read into new tables, where each is the first with its key, so whether a row can be read depends
// on its text alone. The sessions leave the same few hundred rows over and over, and each costs
// more to read than a step of an input.
bool readBefore(std::string const& table, std::string const& key, std::string const& value) {
  static std::unordered_set<std::string> read;
  if (read.size() >= 10'000) {
    read.clear();
  }
  std::string row;
  row.reserve(table.size() + key.size() + value.size() + 2);
  row.append(table).append(1, '\n').append(key).append(1, '\n').append(value);
  return !read.insert(std::move(row)).second;
}

} // namespace

ManualClock& processClock() {
  static ManualClock clock;
  return clock;
}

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

// Of the history, which costs most of the time of an input to read, only the newest entry. Into
// tables of their own, as rows read over those of an earlier input would take other paths; they are
// made only once a row turns out to be new, as most inputs leave none.
void requireReadable(FakeDemux const& demux) {
  Orbis::Tables read;
  Orbis::Tables written;
  addTables(written, demux.statusPeer(), "");
  for (size_t table = 0; table < written.size(); ++table) {
    std::vector<std::pair<std::string, std::string>> rows;
    written[table]->markAllChanged();
    written[table]->writeChanges([&](std::string const& key, std::optional<std::string> value) {
      rows.emplace_back(key, value.value());
    });
    bool const history = written[table]->name() == ".peerHistory";
    for (auto const& [key, value] : history && !rows.empty() ? std::span(rows).last(1) : rows) {
      if (readBefore(written[table]->name(), key, value)) {
        continue;
      }
      if (read.empty()) {
        addTables(read, Zem::make<Bfd::StatusPeer>(), "");
      }
      try {
        read[table]->assign(key, value);
      } catch (std::exception const& error) {
        ZEM_FATAL(fmt::format("{} {}: {}", written[table]->name(), key, error.what()));
      }
    }
  }
}

void drive(SessionRig& rig, Input& input, LogCapture const& log, std::vector<Step> const& others,
           Step const& receive) {
  startIn(rig, OperState(input.below(4)));
  while (!input.exhausted()) {
    size_t const step = input.below(16);
    if (step == 0) {
      rig.clock.advance(input.pause());
    } else if (step == 1) {
      expire(rig);
    } else if (step - 2 < others.size()) {
      others[step - 2]();
    } else {
      receive();
    }
  }
  requireNothingThrown(log);
  if (rig.alive()) {
    requireReadable(rig.demux);
  }
}

void receivePacket(SessionRig& rig, Pelix::Bytes body) {
  auto const* message = Vigil::bodyOf<tickd_msg_rx_packet_change>(body);
  auto const packet = message ? Vigil::ReceivedPacket::parse(*message) : std::nullopt;
  OperState const before = rig.status->status();
  auto const received =
      packet && receives(rig) ? stateIfTaken(packet->payload, packet->dstPort) : std::nullopt;
  rig.session().handleBfdMsg(body, Vigil::BfdMsgType::rxPacketChangeMsg);
  if (rig.alive()) {
    OperState const expected = received ? stateAfter(before, *received) : before;
    ZEM_ASSERT_TEXT(rig.status->status() == expected,
                    fmt::format("{} on {} became {}, not {}", before,
                                received ? fmt::format("{}", *received) : "a discarded packet",
                                rig.status->status(), expected));
  }
}

} // namespace Testing
