/*
 * Puts a pair of switches through a scripted life and keeps what the left one received, asked of
 * its engine, heard back and stored, so that fuzz targets can replay and damage it. The first call
 * of Recording::get runs the script; later calls share the constant result. The snapshot of engine
 * entries and store is taken before the script's restart and link failure, while the requests and
 * reports run to its end. The other functions work from that result: they seed a store, check what
 * a run stored, and choose or reject messages to inject.
 */
#include "fuzz/Network.h"

#include <set>

#include "vigild/StoredState.h"

namespace Testing {
namespace {

using enum Pelix::AddressFamily;

// Only types that occurred get a key, so isEngineFault can use the keys of the reports as the set
// of types that the engine sends.
Recording::ByType byType(EngineMessages const& messages) {
  Recording::ByType sorted;
  for (EngineMessage const& message : messages) {
    sorted[message.type()].push_back(message);
  }
  return sorted;
}

// What the engine holds at the end, without the history that led there: for each entry, the last
// message that set it, and none for an entry that is gone. Without acknowledgements, which no one
// waits for, and without the syncs, whose replays only repeated the entries, it installs in a
// fraction of the time that the whole series takes.
EngineMessages latestEntries(EngineMessages const& requests) {
  using Entry = std::tuple<std::string, bool, U32>; // namespace, transmitted, discriminator
  auto const entryOf = [](EngineMessage const& request) -> std::optional<Entry> {
    U16 const type = request.type();
    bool const tx =
        type == Vigil::BfdMsgTxSetPacket::nlType || type == Vigil::BfdMsgTxDeletePacket::nlType;
    if (!tx && type != Vigil::BfdMsgRxSetSession::nlType &&
        type != Vigil::BfdMsgRxDeleteSession::nlType) {
      return std::nullopt;
    }
    // Only the discriminator is read, so one body type serves all four kinds; this relies on each
    // holding it at the same offset.
    auto const message = Pelix::NetlinkMessage::parse(request.bytes);
    return Entry(request.netns, tx,
                 Vigil::bodyOf<Vigil::BfdMsgTxDeletePacket>(*message)->discriminator());
  };
  // Points into `requests`, so that the second pass can tell the last message of an entry by its
  // address, even from an identical earlier one.
  std::map<Entry, EngineMessage const*> last;
  for (EngineMessage const& request : requests) {
    if (auto const entry = entryOf(request)) {
      last[*entry] = &request;
    }
  }
  EngineMessages latest;
  for (EngineMessage const& request : requests) {
    auto const entry = entryOf(request);
    bool const deletes = request.type() == Vigil::BfdMsgTxDeletePacket::nlType ||
                         request.type() == Vigil::BfdMsgRxDeleteSession::nlType;
    // Set A, set A again, set B, delete B leaves only the second set of A: B's last message is its
    // deletion, which is dropped too. Requests that concern no entry stay, in their order, except
    // syncs.
    if (entry ? last.at(*entry) == &request && !deletes
              : request.type() != Vigil::BfdMsgSync::nlType) {
      latest.push_back(request);
      auto& header = *reinterpret_cast<nlmsghdr*>(latest.back().bytes.data());
      header.nlmsg_flags &= ~NLM_F_ACK;
    }
  }
  return latest;
}

// A frame on a member port is filed under the namespace and index of its aggregate, with the
// port's own index beside it; otherwise the member index is 0.
Recording::Received received(Switch& receiver, Frame const& frame) {
  Device const& port = receiver.device(frame.device);
  Device const& intf = port.master.empty() ? port : receiver.device(port.master);
  return {intf.vrf, intf.ifIndex, &intf != &port ? port.ifIndex : 0, frame.bytes};
}

Recording::Store copyOf(StoredRows const& store) {
  Recording::Store copy;
  for (auto const& [table, rows] : store) {
    Recording::Rows& copied = copy[table];
    for (auto const& row : rows) {
      copied.emplace(row.first, row.second);
    }
  }
  return copy;
}

Recording record() {
  Recording recording;
  // Declared before the network, as is the recording, so both outlive the hooks that refer to
  // them.
  std::set<Octets> seen;
  Network network;
  Switch& left = network.left;
  for (Wire* const wire : network.wires) {
    // The drop hook serves as an observer: it returns false, so no frame is lost, and it keeps
    // each distinct frame once, as first received.
    wire->toLeft.drops = [&](Frame const& frame) {
      if (seen.insert(frame.bytes).second) {
        recording.frames.push_back(received(left, frame));
      }
      return false;
    };
  }
  left.engine().recording = true;
  network.establish();
  recording.engineEntries = latestEntries(left.engine().requests);
  recording.store = copyOf(left.supervisor().store);

  left.restart();
  network.clock.advance(1s);
  for (Wire* const wire : network.wires) {
    wire->cut();
  }
  network.clock.advance(8s);
  for (Wire* const wire : network.wires) {
    wire->toLeft.cut = wire->toRight.cut = false;
  }
  network.clock.advance(5s);
  network.right.adminDownIs(true);
  network.clock.advance(3s);
  recording.requests = byType(left.engine().requests);
  recording.reports = byType(left.engine().reports);
  return recording;
}

} // namespace

Network::Network() {
  wires = addAggregate("po1", 3, Bfd::PerlinkMode::perLink, {"eth11", "eth12"});
  wires.push_back(addAggregate("po2", 4, Bfd::PerlinkMode::rfc7130, {"eth21"}, "red").front());
  wires.push_back(&addLink("eth2", 2, "red"));
  wires.push_back(&wire);
  left.echoIs("eth1", true);
  left.echoIs("po1", true);
  left.aclIs(Acl::AclType::ipv6, Acl::AccessList{{.tos = {1, 1}}, {.action = Acl::Action::permit}},
             "red");
  requestBothWays("eth1", ipv4);
  requestBothWays("eth2", ipv6);
  requestBothWays("po1", ipv4);
  requestBothWays("po2", ipv6);
  left.requestTunnel("169.254.0.2", "169.254.0.1", "fd00::2", "fd00::1");
  right.requestTunnel("169.254.0.1", "169.254.0.2", "fd00::1", "fd00::2");
  // Off by default, so that a fuzzed run does not gather frames and messages; record switches it
  // back on for the left engine alone.
  for (Switch* const side : {&left, &right}) {
    side->recordingFrames = side->engine().recording = false;
  }
}

Network::~Network() {
  requireNothingThrown(log);
}

void Network::establish() {
  start();
  clock.advance(3s);
  ZEM_ASSERT(left.allUp() && right.allUp() && left.session()->echoActive());
}

void requireNothingThrown(LogCapture const& log) {
  fmt::memory_buffer thrown;
  for (std::string const& line : log.lines("HANDLER_EXCEPTION")) {
    fmt::format_to(std::back_inserter(thrown), "{}\n", line);
  }
  ZEM_ASSERT_TEXT(thrown.size() == 0, fmt::to_string(thrown));
}

// Tables that `store` does not name keep their rows.
void restore(StoredRows& stored, Recording::Store const& store) {
  for (auto const& [table, rows] : store) {
    stored[table].clear();
    for (auto const& [key, value] : rows) {
      stored[table].put(key, value);
    }
  }
}

void requireReadable(StoredRows const& stored, Recording::Store const& read) {
  auto const em = Zem::make<Orbis::EntityManager>();
  for (auto const& table : Vigild::storedTables(*em)) {
    auto const rows = stored.find(table->name());
    if (rows == stored.end()) {
      continue;
    }
    auto const known = read.find(table->name());
    for (auto const& [key, value] : rows->second) {
      // A row is skipped only if key and value both match; a known key with a new value is read
      // again.
      if (known != read.end() && known->second.contains(key) && known->second.at(key) == value) {
        continue;
      }
      try {
        table->assign(key, value);
      } catch (std::exception const& error) {
        ZEM_FATAL(fmt::format("{} {}: {}", table->name(), key, error.what()));
      }
    }
  }
}

// The first branch picks a type evenly, then a message of it, so rare types are not crowded out.
// With four types, packet changes would come up 1/2 + 1/8 of the time. An exhausted input yields
// the first packet change.
EngineMessage const& someReport(Input& input, Recording const& recording) {
  auto const& reports = recording.reports;
  return input.pick(input.oneIn(2) ? input.pick(reports).second
                                   : reports.at(tickd_msg_rx_packet_change::nlType));
}

bool isEngineFault(Octets const& datagram, Recording const& recording, Switch const& agent) {
  auto const isEcho = [&](U32 disc) {
    return std::ranges::count(agent.sessions(), disc,
                              [](auto const& session) { return session->echoDisc(); }) != 0;
  };
  for (auto const& message : Pelix::NetlinkMessages(datagram)) {
    if (!recording.reports.contains(message.type()) && message.type() != NLMSG_DONE &&
        message.type() != NLMSG_NOOP) {
      return true;
    }
    auto const* const failure = Vigil::bodyOf<Vigil::BfdMsgSessionFailure>(message);
    if (message.type() == Vigil::BfdMsgSessionFailure::nlType && failure &&
        isEcho(failure->discriminator())) {
      return true;
    }
  }
  // A datagram that yields no messages also ends here, and so is injected.
  return false;
}

Recording const& Recording::get() {
  // Runs once, on the first call. A class that holds both a recording and a network must declare
  // the recording first, as members are initialised in that order.
  static Recording const recording = record();
  return recording;
}

} // namespace Testing
