// The configuration file as a value: validated whole, with every default filled in and every
// reference known to resolve. docs/configuration.md describes the keys.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "state/Acl.h"
#include "state/BfdTypes.h"

namespace Vigild {

// Applications that the file may not name in a request.
namespace App {
inline constexpr char const* agent = "bfd";
inline constexpr char const* members = "lag";
inline constexpr char const* tunnels = "vxlan";
inline constexpr char const* testTunnels = "vxlanTest";
} // namespace App

ZEM_ENUM(Role, U8, active, standby);

struct AddressPair {
  Pelix::IpGenAddr v4;
  Pelix::IpGenAddr v6;

  bool operator==(AddressPair const&) const = default;
};

struct Config {
  struct Global {
    Bfd::BfdIntfConfig intervals;
    Bfd::BfdSlowTimer slowTimer = Bfd::defaultSlowTimer;
    bool adminDown = false;
    AddressPair localAddress;
  };

  struct Redundancy {
    Role role = Role::active;
    U16 cell = 1;
    std::filesystem::path activeStateDir;
  };

  struct Debug {
    U16 engineLevel = 0;
    bool sequenceNumbers = false;
    Zem::String8 trace;
  };

  // The kernel device behind an interface, and how it is used.
  struct Binding {
    L3::VrfName vrf = L3::VrfName::defaultVrf();
    Zem::String8 device;
    bool routed = true;
    // The bond or bridge, in the default namespace, whose ports run sessions; else empty.
    Zem::String8 aggregate;

    bool operator==(Binding const&) const = default;
  };

  struct Interface {
    Binding binding;
    std::optional<Bfd::BfdIntfConfig> intervals; // none: the global ones
    bool echo = false;
    Bfd::PerlinkMode perLink = Bfd::PerlinkMode::none;
    AddressPair neighbor;
  };

  struct Request {
    Zem::Symbol app;
    Bfd::Peer peer;
    ZEM_FIELDS(Request, app, peer);
  };

  struct Tunnel {
    Request request;
    Bfd::VxlanTunnel headers;
    Bfd::BfdIntfConfig intervals;
  };

  using Vrfs = std::map<L3::VrfName, Pelix::NamespaceName>;
  using Interfaces = std::map<Pelix::IntfId, Interface>;

  Global global;
  Redundancy redundancy;
  Debug debug;
  Vrfs vrfs{{L3::VrfName::defaultVrf(), Pelix::NamespaceName::defaultNamespace()}};
  Interfaces interfaces;
  std::vector<Request> requests;
  std::vector<Tunnel> tunnels;
  std::map<Zem::Name, Acl::AccessList> acls;
  std::unordered_map<Acl::AclTypeAndVrfName, Zem::Name, Zem::Hash> serviceAcls;
};

// Its text is "file:line: what is wrong".
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Why a network namespace cannot be served, or else what tells it apart from the others while it
// lives; 0 if that is not known, and then it differs from every other.
struct NamespaceFound {
  std::optional<Zem::String8> fault;
  U64 identity = 0;
};
using NamespaceCheck = std::function<NamespaceFound(Pelix::NamespaceName const&)>;
NamespaceFound namespaceFault(Pelix::NamespaceName const& netns);

inline NamespaceFound anyNamespace(Pelix::NamespaceName const&) {
  return {};
}

// Far beyond any real file: 180,000 requests take 10 MB.
inline constexpr std::size_t maxConfigBytes = 64 << 20;

// `check` finds the fault of a namespace on the line that names it.
Config parseConfig(std::string_view text, std::string_view fileName,
                   NamespaceCheck const& check = anyNamespace);
Config loadConfig(std::filesystem::path const& file, NamespaceCheck const& check = namespaceFault);

} // namespace Vigild
