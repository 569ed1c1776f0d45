/*
 * Parses configuration text and files and checks the resulting `Config`, or the exact complaint
 * when they are refused. Most tests go through two helpers: one parses a string under a fixed file
 * name, the other turns a refusal into its message so that it can be compared. The messages are
 * treated as part of the interface: they begin with the file and, for a fault in the text, its
 * line. Later tests cover hostile sizes and shapes, such as huge names, very deep keys and files
 * that never end.
 */
#include "vigild/Config.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <fstream>

#include "support/TemporaryDirectory.h"

namespace Vigild {
namespace {

using Pelix::IntfId;
using testing::HasSubstr;
using testing::StartsWith;
using Testing::TemporaryDirectory;

Pelix::IpGenAddr ip(std::string_view text) {
  return Pelix::IpGenAddr::parse(text).value();
}

Config parse(std::string_view text) {
  return parseConfig(text, "f.toml");
}

// Only a `ConfigError` counts as a refusal. Any other exception escapes and fails the test.
template <class Load> std::string refusal(Load load) {
  try {
    load();
  } catch (ConfigError const& error) {
    return error.what();
  }
  return "accepted";
}

TEST(Config, WhatAFileLeavesOutIsInherited) {
  // The requests stand before the VRF and interface that they depend on, so the parser cannot
  // resolve them in reading order.
  Config const config = parse(R"(
    request = [{app = "bgp", peer = "10.0.0.2", interface = "uplink"},
               {app = "bgp", peer = "fe80::2", interface = "eth1"}]
    global.min_rx_ms = 100
    vrf.red = {}
    interface.uplink = {vrf = "red", device = "eth1", min_tx_ms = 50}
    interface.br0 = {per_link = "rfc7130"}
  )");
  L3::VrfName const red("red");
  // Only `min_rx_ms` was given; 300 and 3 are defaults. `uplink` below overrides the first number
  // and takes 100 and 3 from here.
  EXPECT_EQ(config.global.intervals, (Bfd::BfdIntfConfig{300, 100, 3}));
  EXPECT_EQ(config.vrfs.at(red).stringValue(), "red");
  EXPECT_EQ(config.interfaces.at(IntfId("uplink")).intervals, (Bfd::BfdIntfConfig{50, 100, 3}));
  // An interface that sets no interval stays empty here instead of receiving a copy of the global
  // ones.
  EXPECT_EQ(config.interfaces.at(IntfId("br0")).intervals, std::nullopt);
  EXPECT_EQ(config.interfaces.at(IntfId("br0")).binding.aggregate, "br0");
  // The VRF comes from the interface, as the request names none.
  EXPECT_EQ(config.requests.at(0).peer, (Bfd::Peer{ip("10.0.0.2"), red, IntfId("uplink")}));
  // `eth1` is also the device of `uplink`, but that one is in `red`. This request means the `eth1`
  // of the default VRF, so it must not inherit `red`.
  EXPECT_TRUE(config.requests.at(1).peer.vrf.isDefault());
}

TEST(Config, TheExampleMeansWhatItsCommentsSay) {
  Config const config = loadConfig(VIGIL_SOURCE_DIR "/examples/vigil.toml", anyNamespace);

  Bfd::VxlanTunnel const& tunnel = config.tunnels.at(0).headers;
  // In the VXLAN header the 24-bit VNI sits above 8 reserved bits: 5000 << 8 is 1,280,000.
  EXPECT_EQ(tunnel.vniAndReserved, 5000U << 8);
  EXPECT_EQ(tunnel.innerSrcIp, ip("169.254.10.1"));
  EXPECT_EQ(tunnel.outerDstIp, ip("192.0.2.2"));
  EXPECT_EQ(tunnel.outerDstPort, 4789);

  // Two lookups: the address type and VRF give the name of an ACL, and the name gives its rules.
  Acl::AccessList const& rules =
      config.acls.at(config.serviceAcls.at({Acl::AclType::ip, L3::VrfName("red")}));
  ASSERT_EQ(rules.size(), 2U);
  // The order is checked as well: the single host lies inside the /16 of the next rule.
  EXPECT_EQ(rules[0], (Acl::Rule{.source = Pelix::IpGenPrefix(ip("10.1.0.66"), 32)}));
  EXPECT_EQ(rules[1], (Acl::Rule{.action = Acl::Action::permit,
                                 .source = Pelix::IpGenPrefix(ip("10.1.0.0"), 16),
                                 .destinationPort = {3784, 3785}}));
}

TEST(Config, AFaultIsRefusedWithItsLine) {
  std::string const request = "[[request]]\napp = 'bgp'\n";
  std::string const tunnel =
      "[[tunnel]]\nvni = 1\nouter_destination = '192.0.2.2'\npeer = '10.0.0.2'\n";
  std::string const wholeTunnel = tunnel + "outer_source = '192.0.2.1'\nlocal = '10.0.0.1'\n";
  // A bad value is reported at its own line, a missing key at the line of its table. Some rows
  // guard less obvious edges: 4294967297 is 2^32 + 1 and would become a valid 1 if cut to 32 bits
  // before the range check; `sixteen-bytes-xx` is one byte longer than a Linux device name may be;
  // and a line break inside a quoted value is shown as `?`, which keeps the message on one line.
  struct {
    std::string text;
    int line;
    char const* reason;
  } const faults[] = {
      {"\n[global", 2, "table header"},
      {"\n[globl]", 2, "unknown key \"globl\""},
      {"\nglobal = 1", 2, "must be a table"},
      {"[request]", 1, "array of tables"},
      {"request = [\n1]", 2, "must be a table"},
      {"[global]\nmin_tx = 5", 2, "unknown key \"min_tx\""},
      {"[global]\nmin_tx_ms = 5.0", 2, "must be an integer"},
      {"[global]\nmin_tx_ms = 0", 2, "between 1 and 60000"},
      {"[global]\nmin_rx_ms = 60001", 2, "between 1 and 60000"},
      {"[global]\nslow_timer_ms = 4294967297", 2, "between 1 and 60000"},
      {"[global]\nmultiplier = 0", 2, "between 1 and 255"},
      {"[global]\nmultiplier = 256", 2, "between 1 and 255"},
      {"[global]\nadmin_down = 1", 2, "true or false"},
      {"[global]\nlocal_address_v4 = '::1'", 2, "IPv4"},
      {"[debug]\ntrace = 'Vigil/9-1'", 2, "must read like"},
      {"[redundancy]\nrole = 'standby'", 1, "active_state_dir is missing"},
      {"[vrf.red]\nnamespace = '../x'", 2, "not a valid namespace name"},
      {"[vrf.red]\nnamespace = \"a\\nb\"", 2, "\"a?b\" is not a valid"},
      {"[vrf.red]\nnamespace = 'default'", 2, "go together"},
      {"[vrf.a]\n[vrf.b]\nnamespace = 'a'", 3, "already VRF \"a\""},
      {"\n[vrf." + std::string(101, 'v') + "]", 2, "not a valid VRF name"},
      {"[vrf.red]\nacl_v4 = 'x'", 2, "ACL \"x\" is not defined"},
      {"[[acl.x.rule]]\naction = 'permit'\nttl = [255, 254]", 3, "in that order"},
      {"[[acl.x.rule]]\naction = 'permit'\nsource = ''", 3, "an address or a prefix"},
      {"[interface.e]\nvrf = 'red'", 2, "VRF \"red\" is not defined"},
      {"[interface.e]\ndevice = 'all'", 2, "not a valid device name"},
      {"[interface.sixteen-bytes-xx]", 1, "not a valid device name"},
      {"[interface.e]\nper_link = 'lacp'", 2, "\"rfc7130\", not \"lacp\""},
      {"[interface.a]\n[interface.b]\ndevice = 'a'", 3, "already interface \"a\""},
      {"[vrf.r]\n[interface.e]\nvrf = 'r'\nper_link = 'rfc7130'", 2, "aggregate is missing"},
      {"[vrf.r]\n[interface.e]\nvrf = 'r'\nrouted = false", 4, "only a routed interface"},
      {request + "peer = '10.0.0.2'", 1, "interface is missing"},
      {request + "peer = '10.0.0.2'\ninterfce = 'e'", 4, "unknown key \"interfce\""},
      {request + "peer = '10.0.0.256'", 3, "unicast IP address"},
      {request + "peer = ''", 3, "unicast IP address"},
      {request + "peer = 'ff02::1'", 3, "unicast IP address"},
      {request + "interface = '-e'", 3, "not a valid device name"},
      {request + "interface = 'e'\n[interface.x]\ndevice = 'e'", 3, "already interface \"x\""},
      {"[[request]]\napp = 'lag'\npeer = '::2'\ninterface = 'e'", 2, "reserved"},
      {tunnel + "outer_source = '2001:db8::1'", 5, "IPv4"},
      {tunnel + "local = '2001:db8::1'", 5, "IPv4"},
      {request + "peer = '10.0.0.2'\ninterface = 'e'\nvrf = 'r'\n[vrf.r]", 5, "never in \"r\""},
      {"[vrf.r]\n[interface.e]\nvrf='r'\n" + request + "peer = '10.0.0.2'\ninterface = 'e'\n" +
           "vrf = 'default'",
       8, "interface \"e\" is in VRF \"r\""},
      {"[interface.e]\nper_link = 'per-link'\nneighbor_v4 = '10.0.0.2'", 3, "only with per_link"},
      {"[interface.e]\nneighbor_v6 = '2001:db8::2'", 2, "only with per_link"},
      {"[vrf.r]\n[interface.e]\nvrf = 'r'\naggregate = 'bond0'", 4, "only with per_link"},
      {tunnel + "outer_source = '192.0.2.1'\nlocal = '10.0.0.2'", 6, "cannot be its peer"},
      {wholeTunnel + wholeTunnel, 10, "another session"},
      {wholeTunnel + request + "peer = '10.0.0.2'\ninterface = 'e'", 4, "another session"},
  };
  for (auto const& fault : faults) {
    // The prefix pins the line exactly, while the reason is only a fragment, so the wording around
    // it may change.
    EXPECT_THAT(refusal([&] { parse(fault.text); }),
                AllOf(StartsWith(fmt::format("f.toml:{}: ", fault.line)), HasSubstr(fault.reason)))
        << fault.text;
  }
}

TEST(Config, ANamespaceThatCannotBeServedIsAFaultOfItsLine) {
  // "blue" and "navy" are one namespace under two names.
  auto const check = [](Pelix::NamespaceName const& netns) -> NamespaceFound {
    auto const name = netns.stringValue();
    if (name == "blue" || name == "navy") {
      return {.identity = 7};
    }
    return {.fault = name == "plain" ? "not a network namespace" : "No such file"};
  };
  auto const load = [&](std::string_view text) { parseConfig(text, "f.toml", check); };
  EXPECT_EQ(refusal([&] { load("[vrf.blue]\n[vrf.red]\n"); }),
            "f.toml:2: network namespace \"red\": No such file");
  EXPECT_EQ(refusal([&] { load("[vrf.red]\nnamespace = 'green'"); }),
            "f.toml:2: network namespace \"green\": No such file");
  EXPECT_EQ(refusal([&] { load("[vrf.plain]"); }),
            "f.toml:1: network namespace \"plain\": not a network namespace");
  // Only the shared identity 7 gives this away, since the two names differ.
  EXPECT_EQ(refusal([&] { load("[vrf.blue]\n[vrf.red]\nnamespace = 'navy'"); }),
            "f.toml:3: namespace \"navy\" is the one of VRF \"blue\"");
  // `check` would answer "No such file" for `default`, so acceptance shows that the default VRF is
  // not looked up.
  EXPECT_EQ(refusal([&] { load("[vrf.default]\n[vrf.red]\nnamespace = 'blue'"); }), "accepted");
}

TEST(Config, ARefusalQuotesALongValueByItsStart) {
  std::string const name(1 << 20, 'a');
  // The long name appears as a table name, a key and a value, since each reaches a message by its
  // own route.
  for (std::string const& text :
       {"[vrf." + name + "]", name + " = 1", "[redundancy]\nrole = '" + name + "'"}) {
    auto const reason = refusal([&] { parse(text); });
    EXPECT_THAT(reason, HasSubstr("\"" + name.substr(0, 40) + "...\""));
    EXPECT_LT(reason.size(), 200u);
  }
}

TEST(Config, AKeyTooDeepForTheStackIsRefusedAndOtherDotsAreNot) {
  std::string key = "a";
  for (int part = 0; part < 100'000; ++part) {
    // Each pass adds two quoted parts, `"="` and `'#'`, for 200,001 parts in all. The quotes
    // matter: a scan that took the `=` for the end of the key or the `#` for a comment would stop
    // counting early.
    key += R"(."=".'#')";
  }
  for (std::string const before : {"", "# it's", R"(x = "\"")", R"(x = '\')", "x = '''a''''"}) {
    for (std::string const& line : {key + " = 1", "[" + key + "]", "y = {" + key + " = 1}"}) {
      EXPECT_EQ(refusal([&] { parse(before + "\n" + line); }),
                "f.toml:2: a key has too many dotted parts")
          << before;
    }
  }
  // Dots inside a quoted part or a comment separate nothing and must not be counted.
  EXPECT_EQ(refusal([] { parse("[acl.'..........'] # .........."); }), "accepted");
}

TEST(Config, AFileThatCannotBeReadIsNotAnEmptyOne) {
  EXPECT_EQ(refusal([] { loadConfig("/no/such.toml"); }),
            "/no/such.toml: No such file or directory");
  EXPECT_EQ(refusal([] { loadConfig("/"); }), "/: Is a directory");
}

TEST(Config, OnlyARegularFileOfABoundedSizeIsRead) {
  TemporaryDirectory const directory;
  auto const fifo = directory.path() / "fifo";
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto const large = directory.path() / "large.toml";
  std::ofstream(large).close();
  // One byte over the limit, the smallest size to be refused. Resizing sets the length without
  // writing 64 MiB of data.
  std::filesystem::resize_file(large, maxConfigBytes + 1);
  EXPECT_EQ(refusal([] { loadConfig("/dev/zero"); }), "/dev/zero: not a regular file");
  EXPECT_EQ(refusal([&] { loadConfig(fifo); }), fifo.string() + ": not a regular file");
  EXPECT_EQ(refusal([&] { loadConfig(large); }), large.string() + ": larger than 64 MiB");
}

} // namespace
} // namespace Vigild
