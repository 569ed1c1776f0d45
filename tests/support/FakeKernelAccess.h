// A kernel that keeps local routes and device settings in memory, and fails when told to.
#pragma once

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <set>

#include "demux/KernelAccess.h"

namespace Testing {

class FakeKernelAccess final : public Vigil::KernelAccess {
public:
  std::set<std::string> routes;                // "namespace address"
  std::map<std::string, std::string> settings; // by "namespace device setting"
  std::vector<std::vector<std::string>> commands;
  int routeRequests = 0;

  std::set<std::string> vanishedNamespaces;
  int routeError = 0; // refuses every route request
  int commandStatus = 2;

  U32 loopbackIfIndex(Pelix::NamespaceName ns) override { return exists(ns) ? 1 : 0; }

  Zem::Ptr<Vigil::RouteSocket> openRouteSocket(Pelix::NamespaceName ns) override {
    return exists(ns) ? Zem::make<Socket>(this, ns) : nullptr;
  }

  int runCommand(std::vector<std::string> const& arguments, Pelix::NamespaceName) override {
    commands.push_back(arguments);
    return commandStatus;
  }

  void writeIpv4Setting(std::string const& device, char const* setting, char const* value,
                        Pelix::NamespaceName ns) override {
    settings[fmt::format("{} {} {}", ns.stringValue(), device, setting)] = value;
  }

private:
  struct Socket final : Vigil::RouteSocket {
    Socket(FakeKernelAccess* owner, Pelix::NamespaceName name) : kernel(owner), ns(name) {}

    int changeLocalRoute(Pelix::IpGenAddr const& ip, bool add, U32) override {
      ++kernel->routeRequests;
      std::string const route = ns.stringValue() + " " + ip.stringValue();
      if (kernel->routeError != 0) {
        return kernel->routeError;
      }
      if (add) {
        return kernel->routes.insert(route).second ? 0 : EEXIST;
      }
      return kernel->routes.erase(route) != 0 ? 0 : ESRCH;
    }

    Zem::Ptr<FakeKernelAccess> kernel;
    Pelix::NamespaceName ns;
  };

  bool exists(Pelix::NamespaceName ns) const {
    return !ns.empty() && !vanishedNamespaces.contains(ns.stringValue());
  }
};

} // namespace Testing
