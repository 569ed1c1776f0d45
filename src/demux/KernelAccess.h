// Everything that the agent changes in the kernel: local routes and per-device settings. The
// demultiplexer takes it from the entity manager's services, and the system's own when none is
// provided there.
#pragma once

#include <vector>

#include "pelix/Address.h"
#include "pelix/IntfId.h"
#include "zem/Ptr.h"

namespace Vigil {

// A NETLINK_ROUTE socket inside one namespace.
class RouteSocket : public Zem::PtrInterface {
public:
  // Installs or removes the local host route to `ip` on a device. Returns 0, or an errno.
  virtual int changeLocalRoute(Pelix::IpGenAddr const& ip, bool add, U32 ifIndex) = 0;
};

class KernelAccess : public Zem::PtrInterface {
public:
  // 0 when the namespace cannot be entered or has no loopback device.
  virtual U32 loopbackIfIndex(Pelix::NamespaceName ns) = 0;

  // Null on failure, with errno set.
  virtual Zem::Ptr<RouteSocket> openRouteSocket(Pelix::NamespaceName ns) = 0;

  // Runs a program in the namespace, without a shell, and waits for it. Returns its exit status;
  // -1 when it could not be started or was killed.
  virtual int runCommand(std::vector<Zem::String8> const& arguments, Pelix::NamespaceName ns) = 0;

  // Writes one of a device's IPv4 settings.
  virtual void writeIpv4Setting(Zem::String8 const& device, char const* setting, char const* value,
                                Pelix::NamespaceName ns) = 0;
};

Zem::Ptr<KernelAccess> systemKernelAccess();

} // namespace Vigil
