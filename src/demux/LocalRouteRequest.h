// One change of one local host route in the kernel: by netlink, and by the route tool should the
// kernel refuse that. It never retries; LocalRouteSm, its one caller, does.
#pragma once

#include "demux/KernelAccess.h"

namespace Vigil {

// Installs or removes the route to `ip` on the loopback device of `ns`, through a socket of that
// namespace. An install that finds the route there succeeds. The reason for a failure is traced.
bool updateLocalRoute(KernelAccess& kernel, Pelix::IpGenAddr const& ip, bool add,
                      Pelix::NamespaceName ns, RouteSocket& socket);

inline char const* routeVerb(bool add) {
  return add ? "add" : "del";
}

} // namespace Vigil
