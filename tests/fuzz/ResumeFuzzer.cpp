// The stored rows that one session resumes from, damaged as the store fuzzer damages them, straight
// into that session under a stand-in for the demultiplexer: its peer's status, its operational
// info, its interface's and the entries that the last process gave the engine. It resumes as the
// active agent's, with a synchronisation open or without, and then meets what the input picks: the
// engine's replay of what it holds, or none, the end of the synchronisation, a neighbour's packets,
// the engine's expiry, and time. An input costs one session where the store fuzzer's costs a few
// starts of a whole agent. The sessions of a LAG and of its member links, and echo sessions, are
// not hosted here: the store fuzzer resumes those.
#include "engine/BfdUtils.h"
#include "engine/ReceivedPacket.h"
#include "fuzz/DamagedStore.h"
#include "fuzz/OneSession.h"
#include "vigild/StoredState.h"

namespace Testing {
namespace {

using Vigil::BfdMsgType;

struct Row {
  std::string table;
  std::string key;
  std::string value;
};

// False when a table refuses a row: the host would set the whole store aside.
bool assign(Orbis::Tables const& tables, std::vector<Row> const& rows) {
  try {
    for (Row const& row : rows) {
      (*std::ranges::find(tables, row.table, &Orbis::Table::name))->assign(row.key, row.value);
    }
    return true;
  } catch (std::exception const&) {
    return false;
  }
}

// The status of a peer that the rows hold, when there is one.
Zem::Ptr<Bfd::PeerStatus> statusIn(std::vector<Row> const& rows) {
  auto const em = Zem::make<Orbis::EntityManager>();
  if (!assign(Vigild::storedTables(*em), rows)) {
    return nullptr;
  }
  auto const& statuses = em->getEntity<Bfd::StatusPeer>("bfd/status/peer")->peerStatus();
  return statuses.empty() ? nullptr : statuses.begin()->second;
}

bool hosted(Bfd::PeerStatus const& status) {
  return status.type() ==
             Vigil::operSessionTypeForPeerType(status.peer(), Bfd::PerlinkMode::none) &&
         (status.type() == Bfd::OperSessionType::normal ||
          status.type() == Bfd::OperSessionType::vxlanTunnel);
}

// A session that the rig hosts: the rows that it reads on resuming, in the order in which the host
// assigns them (its own status, those that name its peer, and the engine's entries), with its peer
// and the discriminator that it had.
struct Resumable {
  std::vector<Row> rows;
  Bfd::Peer peer;
  U32 disc;
};

std::vector<Resumable> const& resumables() {
  static auto const all = [] {
    Recording::Store const& store = Recording::get().store;
    std::vector<Resumable> sessions;
    auto const em = Zem::make<Orbis::EntityManager>();
    for (auto const& [peer, status] : store.at("bfd/status/peer.peerStatus")) {
      std::vector<Row> rows;
      for (auto const& table : Vigild::storedTables(*em)) {
        auto const found = store.find(table->name());
        bool const used =
            table->name().starts_with("bfd/status/peer") || table->name().starts_with("bfd/mirror");
        bool const own = table->name() == "bfd/status/peer.peerStatus";
        for (auto const& [key, value] :
             found == store.end() || !used ? Recording::Rows{} : found->second) {
          if (key == peer || (!own && value.find(peer) != value.npos)) {
            rows.push_back({table->name(), key, value});
          }
        }
      }
      if (auto const resumed = statusIn(rows); resumed && hosted(*resumed)) {
        sessions.push_back({std::move(rows), resumed->peer(), resumed->localDisc()});
      }
    }
    return sessions;
  }();
  return all;
}

// What the recorded engine held for a discriminator: the bodies of its last requests.
std::optional<Octets> engineEntry(U32 disc, U16 type) {
  for (EngineMessage const& entry : Recording::get().engineEntries) {
    if (entry.type() != type) {
      continue;
    }
    Pelix::Bytes const body = Pelix::NetlinkMessage::parse(entry.bytes)->payload();
    if (Vigil::bodyOf<Vigil::BfdMsgSync>(body)->header() == disc) {
      return Octets(body.begin(), body.end());
    }
  }
  return std::nullopt;
}

// The recorded switch has host 1 of each of its neighbours' subnets.
std::string ownAddress(Bfd::Peer const& peer) {
  std::string const text = peer.ip.stringValue();
  return text.substr(0, text.find_last_of(".:") + 1) + "1";
}

class Resumed {
public:
  Resumed(Input& input, Bfd::Peer const& peer, U32 disc)
      : input_(input), rig_(clock_, peer, disc) {}

  void run(std::vector<Row> const& rows, U32 recordedDisc) {
    if (!restore(rows)) {
      return;
    }
    if (rig_.disc == recordedDisc) {
      for (U16 const type : {Vigil::BfdMsgTxSetPacket::nlType, Vigil::BfdMsgRxSetSession::nlType}) {
        if (auto entry = engineEntry(recordedDisc, type); entry && !input_.oneIn(8)) {
          engine_[type] = std::move(*entry);
        }
      }
    }
    bool const syncing = !input_.oneIn(4);
    rig_.demux.reconciling = syncing && input_.oneIn(4);
    start(syncing);
    while (!input_.exhausted() && rig_.alive()) {
      switch (input_.below(16)) {
      case 0:
        rig_.clock.advance(input_.pause());
        break;
      case 1:
        expire();
        break;
      case 2:
        replay(Vigil::BfdMsgTxSetPacket::nlType, BfdMsgType::txSetPacketMsg);
        break;
      case 3:
        replay(Vigil::BfdMsgRxSetSession::nlType, BfdMsgType::rxSetSessionMsg);
        break;
      case 4:
        endSync(rig_);
        break;
      case 5:
        tunnelIs();
        break;
      default:
        receive();
      }
    }
    requireNothingThrown(log_);
    if (rig_.alive()) {
      requireReadable(rig_.demux);
    }
  }

private:
  // Into the entities that the session reads, as they are when the demultiplexer makes it. Its
  // status is of the type that the rig gives its peer, or another entity, which it cannot host.
  bool restore(std::vector<Row> const& rows) {
    auto const operInfo = Zem::make<Bfd::OperInfoPeer>();
    Orbis::Tables tables;
    addTables(tables, operInfo, "bfd/status/peerOper");
    addTables(tables, rig_.demux.statusPeer(), "bfd/status/peer");
    addTables(tables, rig_.demux.mirror, "bfd/mirror/kernel");
    if (!assign(tables, rows) || rig_.demux.statusPeer()->peerStatus(rig_.peer) != rig_.status) {
      return false;
    }
    rig_.status->localDiscIs(rig_.disc);
    remoteDisc_ = rig_.status->remoteDisc();
    rig_.operInfo = operInfo->peerOperInfo(rig_.peer);
    // The source that the session looks up on its peer's interface.
    if (!rig_.peer.intf.empty()) {
      auto const own = address(ownAddress(rig_.peer));
      if (own.isV4()) {
        rig_.demux.ipStatuses->ipIntfStatusIs(rig_.peer.intf)
            ->activeAddrWithMaskIs({own.v4Addr(), 24});
      } else {
        rig_.demux.ip6Statuses->intfIs(rig_.peer.intf)->addrIs({own.v6Addr(), 64}, true);
      }
    }
    return true;
  }

  void start(bool syncing) {
    rig_.start(syncing);
    if (rig_.peer.type == SessionType::vxlan && !input_.oneIn(4)) {
      tunnelIs();
    }
  }

  // As the tunnel's controller asks for it again, with the tunnel that the recorded switch had.
  void tunnelIs() {
    auto* const session = dynamic_cast<Vigil::VxlanTunnelSessionSm*>(&rig_.session());
    if (!session) {
      return;
    }
    Bfd::VxlanTunnel const tunnel{.outerSrcIp = address("fd00::1"),
                                  .outerDstIp = address("fd00::2"),
                                  .outerSrcPort = 49152,
                                  .vniAndReserved = 1 << 8,
                                  .innerSrcIp = address("169.254.0.1"),
                                  .innerDstMac = {0x00, 0x00, 0x5E, 0x00, 0x52, 0x02}};
    session->vxlanTunnelCfgIs(
        Zem::make<Bfd::VxlanTunnelConfig>(rig_.peer, tunnel, rig_.status->intervalConfig()));
    rig_.clock.settle();
  }

  // What the engine holds of a kind: the last entry that the session gave it, or until then the
  // last process's.
  Octets const* held(U16 type) {
    auto const& requests = rig_.demux.requests;
    for (; heard_ < requests.size(); ++heard_) {
      EngineRequest const& request = requests[heard_];
      std::string const name = request.name();
      U16 const kind = name.starts_with("tx") ? Vigil::BfdMsgTxSetPacket::nlType
                                              : Vigil::BfdMsgRxSetSession::nlType;
      if (name == "txSet" || name == "rxSet") {
        engine_[kind] = request.payload;
      } else if (name == "txDelete" || name == "rxDelete") {
        engine_.erase(kind);
      }
    }
    auto const found = engine_.find(type);
    return found == engine_.end() ? nullptr : &found->second;
  }

  // As the engine replays an entry, on a synchronisation or after a detection timer.
  void replay(U16 type, BfdMsgType as) {
    Octets const* const entry = held(type);
    if (!entry) {
      return;
    }
    Octets const body = input_.damaged(*entry, {});
    // The demultiplexer drops a short body, and passes one on by the discriminator in it.
    auto const* sync = Vigil::bodyOf<Vigil::BfdMsgSync>(body);
    bool const whole = type == Vigil::BfdMsgTxSetPacket::nlType
                           ? Vigil::bodyOf<Vigil::BfdMsgTxSetPacket>(body) != nullptr
                           : Vigil::bodyOf<Vigil::BfdMsgRxSetSession>(body) != nullptr;
    if (whole && sync->header() == rig_.disc) {
      rig_.deliver(body, as);
    }
  }

  // With the failure notice of the detection timer that the engine holds.
  void expire() {
    if (Octets const* const entry = held(Vigil::BfdMsgRxSetSession::nlType)) {
      Pelix::Bytes const failure =
          Vigil::trailerOf(*Vigil::bodyOf<Vigil::BfdMsgRxSetSession>(*entry));
      rig_.deliver(failure.subspan(sizeof(nlmsghdr)), BfdMsgType::sessionFailureMsg);
    }
  }

  // The neighbour that the session was Up with, mostly, in any state.
  void receive() {
    Control control{.state = OperState(input_.below(4)),
                    .poll = input_.oneIn(4),
                    .final = input_.oneIn(4),
                    .myDisc = input_.oneIn(8) ? input_.number() : remoteDisc_,
                    .yourDisc = input_.oneIn(8) ? 0 : rig_.disc};
    if (input_.oneIn(2)) {
      control.minTx = input_.number();
      control.minRx = input_.number();
    }
    Octets const report = input_.damaged(control.message(), {});
    auto const* body = Vigil::bodyOf<tickd_msg_rx_packet_change>(report);
    if (body && Vigil::ReceivedPacket::parse(*body)) {
      receivePacket(rig_, report);
      rig_.clock.settle();
    }
  }

  Input& input_;
  U32 remoteDisc_ = 0;
  ManualClock clock_;
  LogCapture log_;
  SessionRig rig_;
  EngineBehind realEngine_{rig_.demux, clock_};
  std::map<U16, Octets> engine_;
  size_t heard_ = 0;
};

// Damaged as the store fuzzer damages a row, mostly the status, at times with bytes; or gone, but
// for the status, without which there is no session.
std::vector<Row> damaged(Input& input, std::vector<Row> rows) {
  std::vector<Row> kept;
  for (Row& row : rows) {
    bool const status = row.table == "bfd/status/peer.peerStatus";
    if (!status && input.oneIn(16)) {
      continue;
    }
    if (size_t const edits = status ? input.below(4) : input.oneIn(4)) {
      row.value = editedRow(input, row.value, edits);
    }
    if (input.oneIn(16)) {
      Octets const bytes = input.damaged({row.value.begin(), row.value.end()}, {});
      row.value.assign(bytes.begin(), bytes.end());
    }
    kept.push_back(std::move(row));
  }
  return kept;
}

// Null when the row would be refused for it.
std::optional<U32> localDiscIn(std::vector<Row> const& rows) {
  auto const row = std::ranges::find(rows, "bfd/status/peer.peerStatus", &Row::table);
  auto const document = nlohmann::json::parse(row->value, nullptr, false);
  auto const disc = document.is_object() ? document.find("localDisc") : document.end();
  if (disc == document.end() || !disc->is_number_integer() || *disc != disc->get<U32>()) {
    return std::nullopt;
  }
  return disc->get<U32>();
}

void resume(Input& input) {
  Resumable const& recorded = input.pick(resumables());
  std::vector<Row> const rows = damaged(input, recorded.rows);
  std::optional<U32> disc = localDiscIn(rows);
  if (!disc) {
    return;
  }
  // As the demultiplexer draws one for a status that has none, or the one that no session has.
  if (*disc == 0 || *disc == Vigil::GlobalDiscriminatorStore::reservedDiscriminator()) {
    disc = localDisc;
  }
  Resumed(input, recorded.peer, *disc).run(rows, recorded.disc);
}

} // namespace
} // namespace Testing

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  Testing::Input input(data, size);
  Testing::resume(input);
  return 0;
}
