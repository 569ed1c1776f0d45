/*
 * Prints the sessions of a running agent, and on request their history, as tables or as JSON.
 * printStatus() loads the stored state into an EntityManager of its own, sessionsOf() and
 * historyOf() turn the entities into sorted JSON arrays, and the result is either dumped whole or
 * passed to printTable(). Both outputs thus come from the same records, of which the tables show
 * selected columns.
 */
#include "vigild/Status.h"

#include <fmt/chrono.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <span>

#include "state/BfdStatus.h"
#include "vigild/StateLock.h"
#include "vigild/Store.h"

namespace Vigild {
namespace {

using Json = nlohmann::ordered_json;

// `key` must be one that describe() sets in every row: printTable() reads rows through a const
// reference, where looking up a missing key is undefined. Values that are not known are therefore
// stored as null, not left out.
struct Column {
  char const* title;
  char const* key;
};

constexpr Column sessionColumns[] = {
    {"PEER", "peer"},
    {"VRF", "vrf"},
    {"INTERFACE", "interface"},
    {"TYPE", "type"},
    {"STATE", "state"},
    {"PEER-STATE", "peer_state"},
    {"DIAG", "diagnostic"},
    {"TX-MS", "tx_interval_ms"},
    {"RX-MS", "rx_interval_ms"},
    {"DETECT-MS", "detect_time_ms"},
    {"ECHO", "echo_active"},
    {"APPS", "apps"},
};

constexpr Column historyColumns[] = {
    {"TIME", "time"},   {"PEER", "peer"},       {"VRF", "vrf"},       {"INTERFACE", "interface"},
    {"EVENT", "event"}, {"DIAG", "diagnostic"}, {"SENT", "tx_count"}, {"RECEIVED", "rx_count"},
};

Json utcText(Zem::Seconds time) {
  if (!(time > 0 && time < 1e11)) {
    return nullptr;
  }
  auto const milliseconds = std::llround(time * 1000);
  return fmt::format("{:%FT%T}.{:03}Z", fmt::gmtime(milliseconds / 1000), milliseconds % 1000);
}

Json describe(Bfd::Peer const& peer) {
  return {{"peer", peer.ip.stringValue()},
          {"vrf", peer.vrf.stringValue()},
          {"interface", peer.intf.stringValue()}};
}

Json describe(Bfd::PeerStatus const& status, Bfd::OperInfo const& info) {
  std::vector<Zem::Name> apps;
  for (auto const& entry : status.registeredApp()) {
    apps.push_back(entry.first);
  }
  // Sorted so that the output does not depend on the order in which the entity lists them.
  std::ranges::sort(apps);

  // The keys print in the order they are added, so the peer's three come first.
  Json session = describe(status.peer());
  session["type"] = stringValue(status.type());
  session["state"] = stringValue(status.status());
  session["peer_state"] = stringValue(status.peerState());
  session["diagnostic"] = int(status.localDiag());
  session["local_discriminator"] = status.localDisc();
  session["remote_discriminator"] = status.remoteDisc();
  session["tx_interval_ms"] = status.operTxInterval().value();
  session["rx_interval_ms"] = status.operRxInterval().value();
  session["detect_time_ms"] = status.detectTime();
  session["echo_active"] = status.echoActive();
  session["apps"] = apps;
  session["local_address"] = status.localIp().stringValue();
  session["client_state"] = stringValue(status.clientStatus().state);
  session["echo_source_port"] = status.echoSrcUdpPort();
  session["last_up"] = utcText(info.lastUp);
  session["last_down"] = utcText(info.lastDown);
  return session;
}

Json describe(Bfd::PeerSnapshot const& snapshot) {
  Json entry = describe(snapshot.peer);
  entry["time"] = utcText(snapshot.eventTime);
  entry["event"] = stringValue(snapshot.event);
  entry["state"] = stringValue(snapshot.status);
  entry["diagnostic"] = int(snapshot.lastDiag);
  entry["local_discriminator"] = snapshot.disc;
  entry["last_up"] = utcText(snapshot.lastUp);
  // History intervals are in microseconds, those of a session in milliseconds; the key names carry
  // the unit.
  entry["tx_interval_us"] = snapshot.txInterval;
  entry["rx_interval_us"] = snapshot.rxInterval;
  entry["detect_time_us"] = snapshot.detectTime;
  // A count that was not completed becomes null, and a dash in the table, which keeps it apart
  // from a count of zero.
  entry["tx_count"] = snapshot.txDone ? Json(snapshot.txCount) : Json();
  entry["rx_count"] = snapshot.rxDone ? Json(snapshot.rxCount) : Json();
  // A braced list becomes a JSON array here because its elements are numbers; a list of pairs that
  // start with a string would become an object, as in describe() for a peer.
  entry["sent_within_periods"] = {snapshot.sentWithin1p, snapshot.sentWithin2p,
                                  snapshot.sentWithin3p};
  entry["sent_later"] = snapshot.sentAfter3p;
  return entry;
}

Json sessionsOf(Bfd::StatusPeer const& statusPeer, Bfd::OperInfoPeer const& operInfo) {
  std::map<Bfd::Peer, Json> sorted;
  for (auto const& [peer, status] : statusPeer.peerStatus()) {
    // A peer may have a status but no operational record; a default OperInfo stands in for it.
    auto const record = operInfo.peerOperInfo(peer);
    sorted[peer] = describe(*status, record ? record->info() : Bfd::OperInfo());
  }
  // Made an array explicitly, since a default Json is null and an agent without sessions would
  // otherwise print that instead of [].
  Json sessions = Json::array();
  for (auto& entry : sorted) {
    sessions.push_back(std::move(entry.second));
  }
  return sessions;
}

// Oldest first.
Json historyOf(Bfd::StatusPeer const& statusPeer) {
  // A multimap, because several events can share one time; a map would keep only the first. Equal
  // times stay in the order in which the history gave them.
  std::multimap<Zem::Seconds, Json> sorted;
  for (auto const& [seq, entry] : statusPeer.peerHistory()) {
    sorted.emplace(entry->peerSnapshot().eventTime, describe(entry->peerSnapshot()));
  }
  Json history = Json::array();
  for (auto& entry : sorted) {
    history.push_back(std::move(entry.second));
  }
  return history;
}

// Arrays are joined by commas, so ["a","b"] gives "a,b". Null, an empty string and an empty array
// all give "-", so no cell is blank. Strings are taken by value because dump() would put quotes
// around them.
std::string cellText(Json const& value) {
  std::string text;
  if (value.is_array()) {
    for (Json const& item : value) {
      text += (text.empty() ? "" : ",") + cellText(item);
    }
  } else if (value.is_boolean()) {
    text = value.get<bool>() ? "yes" : "no";
  } else if (!value.is_null()) {
    text = value.is_string() ? value.get<std::string>() : value.dump();
  }
  return text.empty() ? "-" : text;
}

void printTable(std::span<Column const> columns, Json const& rows, std::ostream& out) {
  std::vector<std::string> lines(rows.size() + 1);
  std::size_t start = 0;
  for (Column const& column : columns) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      lines[i].resize(start, ' ');
      lines[i] += i == 0 ? column.title : cellText(rows[i - 1][column.key]);
      end = std::max(end, lines[i].size());
    }
    start = end + 2;
  }
  for (std::string const& line : lines) {
    out << line << '\n';
  }
}

} // namespace

void printStatus(std::filesystem::path const& stateDir, StatusOptions options, std::ostream& out) {
  // The stored state outlives the agent that wrote it, so without a holder of the lock it would
  // show sessions that may be long gone.
  if (!StateLock::held(stateDir)) {
    throw std::runtime_error("no agent is running on " + stateDir.string());
  }
  auto const em = Zem::make<Orbis::EntityManager>();
  try {
    readStore(stateDir, *em);
  } catch (Sqlite::Error const& error) {
    throw std::runtime_error(
        fmt::format("cannot read the state in {}: {}", stateDir.string(), error.what()));
  }
  auto const statusPeer = em->getEntity<Bfd::StatusPeer>("bfd/status/peer");
  Json state;
  state["sessions"] =
      sessionsOf(*statusPeer, *em->getEntity<Bfd::OperInfoPeer>("bfd/status/peerOper"));
  if (options.history) {
    state["history"] = historyOf(*statusPeer);
  }
  if (options.json) {
    out << state.dump(2) << '\n';
    return;
  }
  printTable(sessionColumns, state["sessions"], out);
  if (options.history) {
    // The argument itself writes the blank line between the tables before printTable() starts.
    printTable(historyColumns, state["history"], out << '\n');
  }
}

} // namespace Vigild
