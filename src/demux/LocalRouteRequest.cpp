/*
 * Tries a route change on the caller's netlink socket and, if that is refused, runs the ip tool
 * through sudo; either one succeeding is enough. Without a loopback device in the namespace
 * neither is tried.
 */
#include "demux/LocalRouteRequest.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

// Deleting an IPv4 address X in a namespace ns1 gives "sudo ip netns exec ns1 ip route del table
// local local X dev lo proto boot". In the default namespace the "ip netns exec ns1" part is left
// out, and for IPv6 "-6" comes before "route".
std::vector<Zem::String8> routeCommand(Pelix::IpGenAddr const& ip, bool add,
                                       Pelix::NamespaceName ns) {
  std::vector<Zem::String8> command{"sudo"};
  if (!ns.isDefault()) {
    command.insert(command.end(), {"ip", "netns", "exec", ns.stringValue()});
  }
  command.emplace_back("ip");
  if (!ip.isV4()) {
    command.emplace_back("-6");
  }
  command.insert(command.end(), {"route", routeVerb(add), "table", "local", "local",
                                 ip.stringValue(), "dev", "lo", "proto", "boot"});
  return command;
}

bool requestByNetlink(RouteSocket& socket, Pelix::IpGenAddr const& ip, bool add, U32 ifIndex) {
  int const error = socket.changeLocalRoute(ip, add, ifIndex);
  // Either way the route is as wanted: after a restart or a take-over the record may name one that
  // the kernel has lost, or that is in already.
  if ((error == EEXIST && add) || (error == ESRCH && !add)) {
    ZEM_TRACE(9, "netlink route {} request for {} ifIndex {} : returned {}", routeVerb(add), ip,
              ifIndex, std::strerror(error));
    return true;
  }
  if (error != 0) {
    ZEM_TRACE(0, "failed to send netlink route {} request for {} ifIndex {} : error {}",
              routeVerb(add), ip, ifIndex, std::strerror(error));
  }
  return error == 0;
}

} // namespace

bool updateLocalRoute(KernelAccess& kernel, Pelix::IpGenAddr const& ip, bool add,
                      Pelix::NamespaceName ns, RouteSocket& socket) {
  U32 const ifIndex = kernel.loopbackIfIndex(ns);
  if (ifIndex == 0) {
    ZEM_TRACE(9, "no loopback device for {} : error {}", ip, std::strerror(errno));
    return false;
  }
  if (!requestByNetlink(socket, ip, add, ifIndex)) {
    auto const command = routeCommand(ip, add, ns);
    // An add that finds the route and a delete that misses it were already settled over netlink,
    // so any nonzero status counts as a failure here.
    if (int const status = kernel.runCommand(command, ns); status != 0) {
      ZEM_TRACE(0, "{} - failed for {} ifIndex {} : error {}",
                fmt::to_string(fmt::join(command, " ")), ip, ifIndex, status);
      return false;
    }
  }
  ZEM_TRACE(9, "Succeeded route {} for {}", routeVerb(add), ip);
  return true;
}

} // namespace Vigil
