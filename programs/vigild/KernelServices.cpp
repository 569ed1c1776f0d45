#include "vigild/KernelServices.h"

#include "orbis/Cell.h"
#include "ruvo/ProcSys.h"

namespace Vigild {
namespace {

// A new next hop waits a moment, so that many of them cost one round.
constexpr Zem::Seconds firstRoundDelay = 0.01;
constexpr Zem::Seconds roundPeriod = 1;

} // namespace

NextHopResolver::NextHopResolver(Orbis::EntityManager& em, Network& network)
    : network_(network), topInput_(em.entityIs<Input>("arp/monitorednexthop/input/status/bfd")),
      vrfInputs_(em.entityIs<VrfInputs>("arp/monitorednexthop/vrf/input/status/bfd")),
      vrfListener_(vrfInputs_, VrfInputs::vrfStatusAttr,
                   [this](Zem::Name const& vrf) { watch(vrf, vrfInputs_->vrfStatus(vrf)); }) {
  watch({}, topInput_);
}

void NextHopResolver::watch(Zem::Name const& key, Zem::Ptr<Input const> const& input) {
  inputListeners_.erase(key);
  if (input) {
    inputListeners_.try_emplace(key, input, Input::nextHopAttr, [this] {
      round_.timeMinIs(std::min(round_.timeMin(), Zem::now() + firstRoundDelay));
    });
  }
}

void NextHopResolver::resolveAll() {
  auto const resolve = [this](Input const& input) {
    for (auto const& entry : input.nextHop()) {
      round_.timeMinIs(Zem::now() + roundPeriod);
      network_.resolve(entry.first.intfId, entry.first.addr);
    }
  };
  resolve(*topInput_);
  for (auto const& entry : vrfInputs_->vrfStatus()) {
    resolve(*entry.second);
  }
}

Ip6Enabler::Ip6Enabler(Orbis::EntityManager& em)
    : requests_(em.entityIs<Ip6::Ip6Enable>(Cell::path("interface/ip6Enable/bfd"))),
      devices_(em.entityIs<Interface::AllIntfStatusLocalDir>(Cell::path("interface/status/local"))),
      requestListener_(requests_, Ip6::Ip6Enable::enableAttr,
                       [this](Pelix::IntfId const& intf) { enable(intf); }),
      deviceListener_(devices_, Interface::AllIntfStatusLocalDir::intfStatusLocalAttr,
                      [this](Pelix::IntfId const& intf) { enable(intf); }) {}

void Ip6Enabler::enable(Pelix::IntfId const& intf) const {
  auto const* const device = devices_->intfStatusLocal().find(intf);
  if (device != nullptr && requests_->enable(intf)) {
    Ruvo::writeProcSysDevInNetNs("/proc/sys/net/ipv6/conf", device->deviceName, "disable_ipv6", "0",
                                 device->netNsName);
  }
}

} // namespace Vigild
