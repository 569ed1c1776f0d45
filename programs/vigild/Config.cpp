/*
 * Turns the text of the configuration file into a checked Config. loadConfig reads the file under
 * a size limit and hands it to parseConfig, which runs a new Parser over its tables. The Parser
 * fills one Config section by section, and each section looks up names that earlier ones have
 * entered. Beside it, the Parser keeps maps of who has claimed which namespace, device, aggregate
 * and peer, so that a second claim is refused with the table and key at hand. Faults in values are
 * reported through the ConfigTable, and those of the file itself as a ConfigError.
 */
#include "vigild/Config.h"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "pelix/Namespace.h"
#include "vigild/ConfigTable.h"
#include "zem/Descriptor.h"
#include "zem/Trace.h"

namespace Vigild {
namespace {

using Pelix::AddressFamily;
using Pelix::IpGenAddr;
using Key = std::string_view;

// RFC 8971 section 5.
constexpr Pelix::EthAddr bfdForVxlanMac{0x00, 0x00, 0x5E, 0x00, 0x52, 0x02};
// The start of the dynamic port range, used as the outer source port of a tunnel that names none.
constexpr U16 firstDynamicPort = 49152;

// Refuses spaces, control characters and DEL. Taking each character as U8 keeps the bytes of UTF-8
// text above 0x7F, where a signed char would be negative and fall under the first test.
bool isName(std::string_view name) {
  return Pelix::isSafeName(name) && name.size() <= L3::VrfName::maxBytes &&
         std::ranges::none_of(name, [](U8 c) { return c <= ' ' || c == 0x7F; });
}

// IFNAMSIZ counts the terminating null, so 15 bytes is the longest name. The kernel takes no colon
// in a device name.
bool isDeviceName(std::string_view name) {
  return isName(name) && Pelix::isSafeDeviceName(name) && name.size() < IFNAMSIZ &&
         name.find(':') == name.npos;
}

// An empty key is passed when the name is that of the table itself and not a value in it.
void checkName(ConfigTable const& table, Key key, std::string_view kind, std::string_view name,
               bool (*valid)(std::string_view) = isName) {
  if (!valid(name)) {
    table.fail(key, fmt::format("{} is not a valid {} name", quotedStart(name), kind));
  }
}

std::optional<IpGenAddr> address(ConfigTable& table, Key key,
                                 AddressFamily af = AddressFamily::unset) {
  // Indexed by the address family, so the order of these strings has to follow the enum.
  constexpr std::array what{"a unicast IP address", "a unicast IPv4 address",
                            "a unicast IPv6 address"};
  return table.parsed(key, what.at(std::size_t(af)), [af](std::string_view text) {
    auto const ip = IpGenAddr::parse(text);
    // Besides the zero address and multicast, the limited broadcast address is refused, since none
    // of them can name a single peer.
    bool const fits = ip && !ip->isZero() && !ip->isMulticast() &&
                      ip->v4Addr() != Pelix::IpAddr(255, 255, 255, 255) &&
                      (af == AddressFamily::unset || ip->af() == af);
    return fits ? ip : std::nullopt;
  });
}

AddressPair addressPair(ConfigTable& table, Key v4, Key v6) {
  return {address(table, v4, AddressFamily::ipv4).value_or(IpGenAddr()),
          address(table, v6, AddressFamily::ipv6).value_or(IpGenAddr())};
}

// The expected values are spelled out from the choices themselves, as in "active" or "standby", so
// the message cannot drift from what is accepted.
template <class T>
std::optional<T> choice(ConfigTable& table, Key key,
                        std::initializer_list<std::pair<std::string_view, T>> choices) {
  Zem::String8 what;
  for (auto const& offered : choices) {
    what += fmt::format("{}\"{}\"", what.empty() ? "" : " or ", offered.first);
  }
  return table.parsed(key, what, [&](std::string_view text) {
    auto const found = std::ranges::find(choices, text, &std::pair<std::string_view, T>::first);
    return found != choices.end() ? std::optional(found->second) : std::nullopt;
  });
}

// `base` with whatever the table overrides; nothing if it overrides nothing.
std::optional<Bfd::BfdIntfConfig> intervals(ConfigTable& table, Bfd::BfdIntfConfig const& base) {
  auto const minTx = table.number("min_tx_ms", 1, Bfd::BfdInterval::max);
  auto const minRx = table.number("min_rx_ms", 1, Bfd::BfdInterval::max);
  auto const multiplier = table.number("multiplier", 1, 255);
  // An empty result lets the caller tell a table without overrides from one that repeats the base.
  // With a base of 300, 300 and 3, a table that has only min_tx_ms = 50 gives 50, 300 and 3.
  if (!minTx && !minRx && !multiplier) {
    return std::nullopt;
  }
  return Bfd::BfdIntfConfig{minTx.value_or(base.minTx), minRx.value_or(base.minRx),
                            U8(multiplier.value_or(base.mult))};
}

// A prefix, or an address alone.
std::optional<Pelix::IpGenPrefix> parsePrefix(std::string_view text) {
  auto const host = IpGenAddr::parse(text);
  // An address alone becomes a prefix of its full length: 4 bytes give /32 and 16 bytes give /128.
  auto const prefix = host ? Pelix::IpGenPrefix(*host, unsigned(host->bytes().size() * 8))
                           : Pelix::IpGenPrefix::parse(text);
  return prefix && prefix->address().af() != AddressFamily::unset ? prefix : std::nullopt;
}

Acl::Rule aclRule(ConfigTable& table) {
  using enum Acl::Action;
  // The `deny` for a missing action only fills the field, as the table is required to name one. An
  // absent source or destination stays empty, and an absent range is a default Acl::Range.
  Acl::Rule const rule{
      .action =
          choice<Acl::Action>(table, "action", {{"permit", permit}, {"deny", deny}}).value_or(deny),
      .source = table.parsed("source", "an address or a prefix", parsePrefix),
      .destination = table.parsed("destination", "an address or a prefix", parsePrefix),
      .sourcePort = table.range("source_port", 0xFFFF).value_or(Acl::Range()),
      .destinationPort = table.range("destination_port", 0xFFFF).value_or(Acl::Range()),
      .ttl = table.range("ttl", 0xFF).value_or(Acl::Range()),
      .tos = table.range("tos", 0xFF).value_or(Acl::Range())};
  table.require({"action"});
  return rule;
}

Bfd::VxlanTunnel tunnelHeaders(ConfigTable& table, AddressFamily innerAf) {
  auto const mac = [&](Key key) {
    return table.parsed(key, "a MAC address", Pelix::EthAddr::parse);
  };
  Bfd::VxlanTunnel tunnel;
  tunnel.outerDstIp = address(table, "outer_destination").value_or(IpGenAddr());
  // The outer source must be of the destination's family, so the destination is read first. If
  // that is missing, either family passes here, and readTunnel then asks for the key.
  tunnel.outerSrcIp = address(table, "outer_source", tunnel.outerDstIp.af()).value_or(IpGenAddr());
  tunnel.outerSrcPort = U16(table.number("source_port", 1, 0xFFFF).value_or(firstDynamicPort));
  tunnel.outerDstPort =
      U16(table.number("destination_port", 1, 0xFFFF).value_or(tunnel.outerDstPort));
  // The VNI takes the upper 24 bits of the word and the reserved byte stays zero: 100 becomes
  // 25600. The limit of 0xFFFFFF keeps the shift within 32 bits.
  tunnel.vniAndReserved = table.number("vni", 0, 0xFFFFFF).value_or(0) << 8;
  tunnel.innerSrcIp = address(table, "local", innerAf).value_or(IpGenAddr());
  tunnel.innerSrcMac = mac("source_mac").value_or(Pelix::EthAddr());
  tunnel.innerDstMac = mac("destination_mac").value_or(bfdForVxlanMac);
  return tunnel;
}

// Reads the sections in an order in which each refers only to earlier ones.
class Parser {
public:
  explicit Parser(NamespaceCheck check) : check_(std::move(check)) {}

  // The VRFs look up ACLs, the interfaces look up VRFs and take the global intervals as their
  // base, and the tunnels are held against the peers of the requests. The result is moved out, so
  // a Parser serves for one file, and only as a temporary.
  Config read(ConfigTable& file) && {
    file.table("global", std::bind_front(&Parser::readGlobal, this));
    file.table("redundancy", std::bind_front(&Parser::readRedundancy, this));
    file.table("debug", std::bind_front(&Parser::readDebug, this));
    file.namedTables("acl", std::bind_front(&Parser::readAcl, this));
    file.namedTables("vrf", std::bind_front(&Parser::readVrf, this));
    file.namedTables("interface", std::bind_front(&Parser::readInterface, this));
    file.tables("request", std::bind_front(&Parser::readRequest, this));
    file.tables("tunnel", std::bind_front(&Parser::readTunnel, this));
    return std::move(config_);
  }

private:
  void readGlobal(ConfigTable& table) {
    Config::Global& global = config_.global;
    // Where only some of the three keys are given, the others come from a default BfdIntfConfig.
    global.intervals = intervals(table, {}).value_or(global.intervals);
    global.slowTimer =
        U16(table.number("slow_timer_ms", 1, Bfd::BfdInterval::max).value_or(global.slowTimer));
    global.adminDown = table.flag("admin_down").value_or(false);
    global.localAddress = addressPair(table, "local_address_v4", "local_address_v6");
  }

  void readRedundancy(ConfigTable& table) {
    Config::Redundancy& redundancy = config_.redundancy;
    redundancy.role =
        choice<Role>(table, "role", {{"active", Role::active}, {"standby", Role::standby}})
            .value_or(redundancy.role);
    redundancy.cell = U16(table.number("cell", 1, 0xFFFF).value_or(redundancy.cell));
    redundancy.activeStateDir =
        table
            .parsed("active_state_dir", "an absolute path",
                    [](Zem::String8 const& path) {
                      // A null inside the string would end the path early in a system call, and
                      // another directory would be used than the one written.
                      bool const valid = path.starts_with('/') && path.find('\0') == path.npos;
                      return valid ? std::optional(path) : std::nullopt;
                    })
            .value_or("");
    // Only a standby has to name the directory; otherwise it may stay empty.
    if (redundancy.role == Role::standby) {
      table.require({"active_state_dir"});
    }
  }

  void readDebug(ConfigTable& table) {
    Config::Debug& debug = config_.debug;
    debug.engineLevel = U16(table.number("engine_level", 0, 0xFFFF).value_or(0));
    debug.sequenceNumbers = table.flag("sequence_numbers").value_or(false);
    debug.trace = table.text("trace").value_or("");
    if (!Zem::validTraceLevels(debug.trace)) {
      table.fail("trace", "trace must read like \"Vigil*/8-9,BfdUtils/0\"");
    }
  }

  void readAcl(Zem::String8 const& name, ConfigTable& table) {
    checkName(table, {}, "ACL", name);
    // The entry is made before any rule is read, so an ACL without rules is still defined and a
    // VRF can refer to it.
    Acl::AccessList& rules = config_.acls[name];
    table.tables("rule", [&](ConfigTable& rule) { rules.push_back(aclRule(rule)); });
  }

  void readVrf(Zem::String8 const& name, ConfigTable& table) {
    checkName(table, {}, "VRF", name);
    L3::VrfName const vrf(name);
    Zem::String8 const written = table.text("namespace").value_or(name);
    checkName(table, "namespace", "namespace", written);
    Pelix::NamespaceName const netns(written);
    if (vrf.isDefault() != netns.isDefault()) {
      table.fail("namespace", "the namespace \"default\" and the VRF \"default\" go together");
    }
    // The default VRF is not looked up, and its identity stays 0. Zero means that no identity is
    // known, and the comparison of identities below passes over it.
    NamespaceFound const found = vrf.isDefault() ? NamespaceFound{} : check_(netns);
    if (found.fault) {
      table.fail("namespace", fmt::format("network namespace \"{}\": {}", netns, *found.fault));
    }
    // emplace leaves an earlier owner in place, so on a clash `owner` is the VRF that the message
    // has to name. The other maps of claims are used in the same way.
    if (auto const [owner, added] = vrfByNamespace_.emplace(netns, vrf); !added) {
      table.fail("namespace",
                 fmt::format("namespace \"{}\" is already VRF \"{}\"", netns, owner->second));
    }
    // A bind mount gives one namespace a second name.
    if (auto const [owner, added] = vrfByIdentity_.emplace(found.identity, vrf);
        found.identity != 0 && !added) {
      table.fail("namespace",
                 fmt::format("namespace \"{}\" is the one of VRF \"{}\"", netns, owner->second));
    }
    config_.vrfs[vrf] = netns;
    readServiceAcl(table, "acl_v4", {Acl::AclType::ip, vrf});
    readServiceAcl(table, "acl_v6", {Acl::AclType::ipv6, vrf});
  }

  void readServiceAcl(ConfigTable& table, Key key, Acl::AclTypeAndVrfName const& place) {
    if (auto const name = table.text(key)) {
      // The ACL tables have all been read by now, so a name that is not found is in no part of the
      // file, whatever the order in which it was written.
      if (!config_.acls.contains(*name)) {
        table.fail(key, fmt::format("ACL {} is not defined", quotedStart(*name)));
      }
      config_.serviceAcls[place] = *name;
    }
  }

  void readInterface(Zem::String8 const& name, ConfigTable& table) {
    using enum Bfd::PerlinkMode;
    checkName(table, {}, "interface", name);
    Pelix::IntfId const id(name);
    Config::Interface& intf = config_.interfaces[id];
    intf.intervals = intervals(table, config_.global.intervals);
    intf.echo = table.flag("echo").value_or(false);
    intf.perLink =
        choice<Bfd::PerlinkMode>(table, "per_link",
                                 {{"none", none}, {"per-link", perLink}, {"rfc7130", rfc7130}})
            .value_or(none);
    intf.neighbor = addressPair(table, "neighbor_v4", "neighbor_v6");
    // A neighbour given without this mode would be ignored, so it is refused and not passed over
    // in silence.
    for (Key const key : {"neighbor_v4", "neighbor_v6"}) {
      if (table.has(key) && intf.perLink != rfc7130) {
        table.fail(key, fmt::format("{} takes effect only with per_link = \"rfc7130\"", key));
      }
    }
    // The device and its VRF must be known first, because the aggregate defaults to the device and
    // the rules for it depend on the VRF.
    readDevice(table, id, intf.binding);
    readAggregate(table, id, intf);
  }

  void readDevice(ConfigTable& table, Pelix::IntfId const& id, Config::Binding& binding) {
    binding.vrf = definedVrf(table).value_or(binding.vrf);
    binding.device = table.text("device").value_or(id.stringValue());
    checkName(table, "device", "device", binding.device, isDeviceName);
    // The first interface to claim a device keeps it, and the check that follows fails for a
    // second one. The VRF is part of the key, so two VRFs may each have a device of the same name.
    intfByDevice_.emplace(std::pair(binding.vrf, binding.device), id);
    checkDeviceIsOf(id, binding, table, "device");
    binding.routed = table.flag("routed").value_or(true);
    if (!binding.routed && !binding.vrf.isDefault()) {
      table.fail("routed", "only a routed interface can be in a VRF other than the default");
    }
  }

  void readAggregate(ConfigTable& table, Pelix::IntfId const& id, Config::Interface& intf) {
    Config::Binding& binding = intf.binding;
    auto const named = table.text("aggregate");
    if (named && binding.vrf.isDefault()) {
      table.fail("aggregate", "aggregate is for other VRFs; here the device is the aggregate");
    }
    Zem::String8 const aggregate = named.value_or(binding.device);
    checkName(table, "aggregate", "device", aggregate, isDeviceName);
    // The binding's aggregate then stays empty, which is how Aggregates knows that this interface
    // has no ports to publish.
    if (intf.perLink == Bfd::PerlinkMode::none) {
      if (named) {
        table.fail("aggregate", "aggregate takes effect only with per_link");
      }
      return;
    }
    // Ports are devices of the default VRF. An interface elsewhere cannot stand for their bond by
    // its own device, and has to name it.
    if (!binding.vrf.isDefault()) {
      table.require({"aggregate"});
    }
    // Aggregates keeps its table by this name, with room for one interface under each.
    if (auto const [owner, added] = intfByAggregate_.emplace(aggregate, id); !added) {
      table.fail("per_link", fmt::format("the ports of \"{}\" already belong to interface \"{}\"",
                                         aggregate, owner->second));
    }
    binding.aggregate = aggregate;
  }

  void readRequest(ConfigTable& table) {
    auto const app = table.text("app");
    auto const ip = address(table, "peer");
    auto const intf = usedInterface(table);
    auto const vrf = definedVrf(table);
    // The three optionals are dereferenced from here on, so this has to come first.
    table.require({"app", "peer", "interface"});
    checkName(table, "app", "application", *app);
    if (*app == App::agent || *app == App::members || *app == App::tunnels ||
        *app == App::testTunnels) {
      table.fail("app", fmt::format("the application name \"{}\" is reserved", *app));
    }
    // The interface alone decides the VRF. The key may repeat it, and is refused if it says
    // otherwise.
    if (vrf && *vrf != vrfOf(*intf)) {
      table.fail("vrf", fmt::format("interface \"{}\" is in VRF \"{}\", never in \"{}\"", *intf,
                                    vrfOf(*intf), *vrf));
    }
    Bfd::Peer const peer{*ip, vrf.value_or(vrfOf(*intf)), *intf};
    config_.requests.push_back({Zem::Symbol(*app), peer});
    // Tunnels run in the default VRF, so only peers there can clash with a tunnel's.
    if (peer.vrf.isDefault()) {
      plainPeers_.insert(peer.ip);
    }
  }

  void readTunnel(ConfigTable& table) {
    auto const app = choice<char const*>(
        table, "app", {{App::tunnels, App::tunnels}, {App::testTunnels, App::testTunnels}});
    Bfd::Peer const peer{address(table, "peer").value_or(IpGenAddr()), L3::VrfName::defaultVrf(),
                         usedInterface(table).value_or(Pelix::IntfId()), Bfd::SessionType::vxlan};
    Bfd::BfdIntfConfig const& global = config_.global.intervals;
    Config::Tunnel const tunnel{{Zem::Symbol(app.value_or(App::tunnels)), peer},
                                tunnelHeaders(table, peer.ip.af()),
                                intervals(table, global).value_or(global)};
    // Missing keys have been filled with empty values up to here, and the checks below count on
    // real ones.
    table.require({"peer", "local", "outer_source", "outer_destination", "vni"});
    if (tunnel.headers.innerSrcIp == peer.ip) {
      table.fail("local", "a tunnel's local address cannot be its peer");
    }
    // An interface that the file does not define, or that is not given at all, counts as being in
    // the default VRF.
    if (!vrfOf(peer.intf).isDefault()) {
      table.fail("interface", "a tunnel runs in the default VRF, and so must its interface");
    }
    checkPeerIsOnlyOf(tunnel.request, table);
    config_.tunnels.push_back(tunnel);
  }

  // A tunnelled packet finds its session by the inner source address alone.
  void checkPeerIsOnlyOf(Config::Request const& tunnel, ConfigTable const& table) {
    Bfd::Peer const& peer = tunnel.peer;
    // Three clashes are caught: a plain session has this peer, the same application asks for the
    // same tunnel twice, or another tunnel reaches the address through a different interface. The
    // two tunnel applications may share one peer, since their requests differ while the Peer is
    // equal.
    if (plainPeers_.contains(peer.ip) || !tunnels_.insert(tunnel).second ||
        tunnelPeers_.emplace(peer.ip, peer).first->second != peer) {
      table.fail("peer", fmt::format("{} is already the peer of another session", peer.ip));
    }
  }

  // An empty result means that the table names no VRF. The callers differ in what they then
  // assume: readDevice keeps the binding's own, and readRequest takes that of the interface.
  std::optional<L3::VrfName> definedVrf(ConfigTable& table) const {
    auto const name = table.text("vrf");
    auto const vrf = name ? L3::VrfName::parse(*name) : std::nullopt;
    if (name && !(vrf && config_.vrfs.contains(*vrf))) {
      table.fail("vrf", fmt::format("VRF {} is not defined", quotedStart(*name)));
    }
    return vrf;
  }

  std::optional<Pelix::IntfId> usedInterface(ConfigTable& table) const {
    auto const name = table.text("interface");
    auto const id = name ? Pelix::IntfId::parse(*name) : std::nullopt;
    // An interface need not be defined in the file, and its name is then taken for a device. If
    // interface "uplink" has the device "eth1", a request must say "uplink": "eth1" would be a
    // second identity for one device, and is refused.
    if (id && !config_.interfaces.contains(*id)) {
      checkName(table, "interface", "device", *name, isDeviceName);
      checkDeviceIsOf(*id, {.device = *name}, table, "interface");
    }
    return id;
  }

  void checkDeviceIsOf(Pelix::IntfId const& id, Config::Binding const& binding,
                       ConfigTable const& table, Key key) const {
    auto const owner = intfByDevice_.find({binding.vrf, binding.device});
    if (owner != intfByDevice_.end() && owner->second != id) {
      table.fail(key, fmt::format("device \"{}\" is already interface \"{}\"", binding.device,
                                  owner->second));
    }
  }

  L3::VrfName vrfOf(Pelix::IntfId const& id) const {
    auto const found = config_.interfaces.find(id);
    return found != config_.interfaces.end() ? found->second.binding.vrf
                                             : L3::VrfName::defaultVrf();
  }

  NamespaceCheck const check_;
  Config config_;
  // From here down, the members serve only to find clashes while the file is read, and go with the
  // Parser.
  std::map<Pelix::NamespaceName, L3::VrfName> vrfByNamespace_;
  std::map<U64, L3::VrfName> vrfByIdentity_;
  std::map<std::pair<L3::VrfName, Zem::String8>, Pelix::IntfId> intfByDevice_;
  std::map<Zem::String8, Pelix::IntfId> intfByAggregate_;
  std::unordered_set<IpGenAddr, Zem::Hash> plainPeers_;
  std::unordered_map<IpGenAddr, Bfd::Peer, Zem::Hash> tunnelPeers_;
  std::unordered_set<Config::Request, Zem::Hash> tunnels_;
};

} // namespace

Config parseConfig(std::string_view text, std::string_view fileName, NamespaceCheck const& check) {
  Config config;
  // A new Parser for each call starts with no claims from a file read before, so a reload does not
  // clash with itself.
  ConfigTable::parse(text, fileName, [&](ConfigTable& file) { config = Parser(check).read(file); });
  return config;
}

Zem::String8 quotedStart(std::string_view value) {
  // A value may be nearly as long as the whole file. One of 41 bytes is shown as its first 40 and
  // three dots.
  constexpr std::size_t longest = 40;
  return value.size() <= longest ? fmt::format("\"{}\"", value)
                                 : fmt::format("\"{}...\"", value.substr(0, longest));
}

// Opening an nsfs file and asking it takes no privilege, so `check` can run as any user.
NamespaceFound namespaceFault(Pelix::NamespaceName const& netns) {
  Zem::Descriptor const file(
      open(Pelix::namespacePath(netns).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (!file || fstat(file.get(), &status) != 0) {
    return {.fault = std::strerror(errno)};
  }
  // On a file that is no namespace at all the ioctl fails with -1, so this refuses it along with
  // namespaces of other types.
  if (ioctl(file.get(), NS_GET_NSTYPE) != CLONE_NEWNET) {
    return {.fault = "not a network namespace"};
  }
  // Every bind mount of a namespace shows the same inode number, which lets readVrf see through a
  // second name.
  return {.identity = status.st_ino};
}

// A file that cannot be read to its end must not pass for one that asks for fewer sessions. Only a
// regular file has an end that comes.
Config loadConfig(std::filesystem::path const& file, NamespaceCheck const& check) {
  // Only builds the error, and the caller throws it. Where errno is used, its text is fetched
  // before any formatting could change it.
  auto const refuse = [&](std::string_view why) {
    return ConfigError(fmt::format("{}: {}", file.string(), why));
  };
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the test for a
  // regular file could refuse it.
  Zem::Descriptor const descriptor(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (!descriptor || fstat(descriptor.get(), &status) != 0) {
    throw refuse(std::strerror(errno));
  }
  // A directory opens for reading without an error, so it is told apart here and gets the system's
  // usual words.
  if (!S_ISREG(status.st_mode)) {
    throw refuse(S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  std::string text;
  std::array<char, 65536> block;
  ssize_t size = 0;
  while ((size = ::read(descriptor.get(), block.data(), block.size())) > 0) {
    // Counts the bytes as they are read, since the file may grow after fstat. The test comes
    // before the append, so the text never exceeds the limit, and a file of exactly that size is
    // accepted.
    if (text.size() + std::size_t(size) > maxConfigBytes) {
      throw refuse(fmt::format("larger than {} MiB", maxConfigBytes >> 20));
    }
    text.append(block.data(), std::size_t(size));
  }
  if (size < 0) {
    throw refuse(std::strerror(errno));
  }
  return parseConfig(text, file.string(), check);
}

} // namespace Vigild
