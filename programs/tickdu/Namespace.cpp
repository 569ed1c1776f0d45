#include "tickdu/Namespace.h"

#include <sys/stat.h>

#include "engine/BfdPkt.h"
#include "pelix/Namespace.h"
#include "tickdu/System.h"
#include "tickdu/core/Frame.h"

namespace Tickdu {
namespace {

// 4 MiB hold 70 ms of 10,000 sessions at 50 ms. There may be many VRFs, so each of those gets less.
std::size_t ringSlots(ChannelId channel) {
  return channel == defaultChannel ? 16384 : 4096;
}

ino_t currentNamespace() {
  struct stat status {};
  stat("/proc/thread-self/ns/net", &status);
  return status.st_ino;
}

} // namespace

std::unique_ptr<Namespace> Namespace::open(Pelix::NamespaceName const& name, ChannelId channel) {
  Pelix::NamespaceScope const scope(name);
  if (!scope) {
    throw std::system_error(scope.error(), std::generic_category(), "entering the namespace");
  }
  return std::make_unique<Namespace>(name, channel);
}

Namespace::Namespace(Pelix::NamespaceName const& name, ChannelId channel)
    : name(name), channel(channel), ring(ringSlots(channel)), sender(topology, firewall),
      identity_(currentNamespace()) {
  listenOnBondPorts();
  followFirewall();
}

bool Namespace::stillHasItsName() const {
  Pelix::NamespaceScope const scope(name);
  return scope && currentNamespace() == identity_;
}

void Namespace::followKernel() {
  if (topology.follow()) {
    listenOnBondPorts();
  }
}

void Namespace::followFirewall() {
  firewall.follow();
  port.openIs(firewall.present());
}

// The stack does not say on which port of an aggregate a packet came in.
bool Namespace::portServes(U32 ifIndex) const {
  auto const* link = port.standsInForRing() ? topology.link(ifIndex) : nullptr;
  return link && link->master == 0 && !link->isAggregate();
}

bool Namespace::isLeftToPort(ReceiveRing::Frame const& frame) const {
  auto const layout =
      portServes(frame.ifIndex) ? FrameLayout::parse(frame.bytes, Framing::ethernet) : std::nullopt;
  return layout && !layout->tunnel && layout->bfd.dstPort == Vigil::bfdControlPort;
}

// A bridge makes its ports promiscuous; a bond does not.
void Namespace::listenOnBondPorts() {
  std::erase_if(bondPorts_, [&](U32 ifIndex) { return !topology.link(ifIndex); });
  for (auto const& [ifIndex, link] : topology.links()) {
    auto const* master = topology.link(link.master);
    if (master && master->kind == Link::Kind::bond && bondPorts_.insert(ifIndex).second) {
      ring.join(ifIndex, Vigil::ethAddrRfc7130);
    }
  }
}

} // namespace Tickdu
