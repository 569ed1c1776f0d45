// The first hook: the agent prepares its process and asks for the state that it works on.
#include <pthread.h>

#include "agent/Vigil.h"
#include "engine/OperatorLog.h"
#include "fasttrail/FastTrail.h"
#include "orbis/Cell.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("Vigil");

namespace Vigil {
namespace {

// The calling thread's CPU set as it was at construction, with the return value of the call that
// read it. If that call fails, the set stays empty and counts 0.
struct Affinity {
  Affinity() : result(pthread_getaffinity_np(pthread_self(), sizeof cpus, &cpus)) {}
  int count() const { return CPU_COUNT(&cpus); }

  // Has to stay above result: members are initialised in the order of their declaration, so the
  // set is cleared first and then filled by the call that initialises result. The other way round,
  // the clearing would wipe what was read.
  cpu_set_t cpus{};
  int result;
};

// Narrows the mask of the calling thread only. Threads that it creates later inherit the mask,
// while those already running keep their own.
void keepOffCpu1() {
  Affinity affinity;
  ZEM_TRACE(9, "Default num of cpu cores for bfd threads {} ret {}", affinity.count(),
            affinity.result);
  // A single CPU is left alone, since taking it away could leave an empty set, which the kernel
  // rejects. From CPUs 0 to 3, the thread keeps 0, 2 and 3; a set without CPU 1 stays as it was.
  if (affinity.count() > 1) {
    CPU_CLR(1, &affinity.cpus);
    pthread_setaffinity_np(pthread_self(), sizeof affinity.cpus, &affinity.cpus);
    // Read back from the kernel, so that the trace below shows the mask in force and not the one
    // asked for.
    affinity = Affinity();
  }
  ZEM_TRACE(9, "Final num of cpu cores for bfd threads {} ret {}", affinity.count(),
            affinity.result);
}

} // namespace

void Agent::doInit() {
  ZEM_TRACE_CALL(9);
  // Only the presence of the variable counts: an empty value or "0" turns the trail off as well.
  if (std::getenv("FASTTRAIL_DISABLE") == nullptr) {
    openTrail();
  }
  keepOffCpu1();
  requestMounts();
}

void Agent::openTrail() const {
  bool const ownDirectory = std::getenv("FASTTRAILDIR") != nullptr;
  try {
    // For an agent named Bfd this is "Bfd.ft" when FASTTRAILDIR is set, even to nothing, and
    // "Bfd-%d.ft" when it is not.
    FastTrail::initialize(name() + (ownDirectory ? ".ft" : "-%d.ft"),
                          {32, 32, 32, 32, 32, 32, 32, 32, 1024, 1024});
  } catch (std::exception const& error) {
    // The trail is a diagnostic aid, so a failure is reported and the agent starts without it.
    BFD_TRACE_UNAVAILABLE(error.what());
  }
}

// With cell id 1 this is cell/1/stage/switchover/config/inputDir/Bfd.
Zem::String8 Agent::switchoverPath() const {
  return fmt::format("cell/{}/stage/switchover/config/inputDir/{}", cellId(), "Bfd");
}

void Agent::requestMounts() {
  using Orbis::type;
  // A path, its type and its mode must agree with the attribute in Vigil.h that will hold the
  // entity. For example, vxlanTunnelApp/test is mounted "r" and held as const, while
  // bfd/config/peer is mounted "w" because several machines get it through a pointer to non-const.
  Orbis::Mount const mounts[] = {
      {"bfd/status/peer", type<Bfd::StatusPeer>, "w"},
      {"bfd/mirror/kernel", type<Bfd::KernelMirrorMsg>, "w"},
      {"bfd/status/peerOper", type<Bfd::OperInfoPeer>, "w"},
      {Cell::path("bfd/status/global"), type<Bfd::StatusGlobal>, "w"},
      {"bfd/config/peer", type<Bfd::ConfigPeer>, "w"},
      {"bfd/config/lag", type<Bfd::ConfigBfdLag>, "r"},
      {"bfd/config/intf", type<Bfd::ConfigIntf>, "r"},
      {"bfd/status/intf", type<Bfd::StatusIntf>, "w"},
      {"bridging/hwcapabilities", type<Bridging::HwCapabilities>, "r"},
      {"bfd/config/global", type<Bfd::ConfigGlobal>, "r"},
      {"bfd/config/info", type<Bfd::ConfigInfo>, "r"},
      {"bfd/config/vxlanTunnelApp/nsx", type<Bfd::VxlanTunnelAppConfig>, "w"},
      {"bfd/config/vxlanTunnelApp/test", type<Bfd::VxlanTunnelAppConfig>, "r"},
      {"bfd/config/app", type<Zem::Dir>, "ri"},
      {"bfd/config/app*/bfd", type<Zem::Dir>, "wi"},
      {Cell::path("bfd/status/shadowUpdate"), type<Bfd::PeerShadowUpdate>, "w"},
      {Cell::path("bfd/status/vxlanTunnelShadowUpdate"), type<Bfd::PeerShadowUpdate>, "w"},
      {"interface/status/all", type<Interface::AllIntfStatusDir>, "r"},
      {Cell::path("interface/status/local"), type<Interface::AllIntfStatusLocalDir>, "r"},
      {"interface/status/eth/phy/all", type<Interface::AllEthPhyIntfStatusDir>, "r"},
      {"interface/status/eth/intf", type<Interface::EthIntfStatusDir>, "r"},
      {"ip/status", type<Ip::Status>, "r"},
      {"ip6/status", type<Ip6::Status>, "r"},
      {"ip/config", type<Ip::Config>, "r"},
      {"ip6/config", type<Ip6::Config>, "r"},
      {Cell::path("interface/ip6Enable/bfd"), type<Ip6::Ip6Enable>, "wc"},
      {"l3/intf/config", type<L3::Intf::ConfigDir>, "r"},
      {"l3/intf/status", type<L3::Intf::StatusDir>, "r"},
      {"arp/monitorednexthop/input/status/bfd", type<Arp::MonitoredNexthop::Input::Status>, "wc"},
      {"arp/monitorednexthop/vrf/input/status/bfd",
       type<Arp::MonitoredNexthop::Input::VrfStatusDir>, "wc"},
      {Cell::path("ip/vrf/status/local"), type<Ip::AllVrfStatusLocal>, "r"},
      {"ip/vrf/status/global", type<Ip::AllVrfStatusGlobal>, "r"},
      {Cell::path("stage/shutdown/config/inputDir/Bfd"), type<Stage::AgentConfig>, "wcf"},
      {Cell::path("stage/shutdown/progress"), type<Stage::ProgressDir>, "r"},
      {Cell::path("stage/shutdown/status"), type<Stage::Status>, "r"},
      {Cell::path("stage/boot/config/inputDir/Bfd"), type<Stage::AgentConfig>, "wcf"},
      {"acl/config", type<Acl::Config>, "r"},
      {"bfd/config/serviceAclConfig", type<Acl::ServiceAclTypeVrfMap>, "r"},
      {"bfd/status/serviceAclStatus", type<Acl::StatusService>, "wc"},
      {switchoverPath(), type<Stage::AgentConfig>, "wcf"},
  };
  // One group takes the whole list and is closed after the last mount has been added, so a new
  // mount belongs in the table above.
  auto const group = entityManager()->getMountGroup(*this);
  for (Orbis::Mount const& mount : mounts) {
    group->doMount(mount);
  }
  group->doClose();
}

} // namespace Vigil
