// The IP stack of a switch, as far as BFD needs one: connected routes, neighbour resolution, a hash
// over the members of an aggregate, and the forwarding of a neighbour's echoes.
#include "support/rig/Switch.h"
#include "support/rig/Wire.h"

namespace Testing {
namespace {

bool owns(Device const& device, Pelix::IpGenAddr const& address) {
  return std::ranges::count(device.addresses, address, &Pelix::IpGenAddrWithMask::address) != 0;
}

Octets asEthernet(Tickdu::Departure const& departure) {
  Octets bytes;
  if (departure.framing == Tickdu::Framing::ip) {
    bytes.resize(sizeof(Pelix::EthHdr));
    Pelix::mutableOverlay<Pelix::EthHdr>(bytes)->typeIs(
        departure.frame[0] >> 4 == 4 ? Pelix::EthType::ip : Pelix::EthType::ip6);
  }
  bytes.insert(bytes.end(), departure.frame.begin(), departure.frame.end());
  return bytes;
}

} // namespace

Device const* Switch::find(std::string const& name) const {
  auto const found = devices_.find(name);
  bool const exists =
      found != devices_.end() && config.vrfs.contains(L3::VrfName(found->second.vrf));
  return exists ? &found->second : nullptr;
}

bool Switch::hasCarrier(Device const& device) const {
  return device.up && portFor(device, {}) != nullptr;
}

bool Switch::isLocal(std::string const& vrf, Pelix::IpGenAddr const& address) const {
  return std::ranges::any_of(devices_, [&](auto const& entry) {
    return entry.second.vrf == vrf && owns(entry.second, address);
  });
}

Device const* Switch::route(std::string const& vrf, Pelix::IpGenAddr const& destination) const {
  for (auto const& [name, device] : devices_) {
    auto const reaches = [&](auto const& subnet) { return subnet.contains(destination); };
    if (device.vrf == vrf && std::ranges::any_of(device.addresses, reaches)) {
      return &device;
    }
  }
  return nullptr;
}

Device const* Switch::portFor(Device const& device, Frame const& frame) const {
  if (!device.aggregate) {
    return &device;
  }
  std::vector<Device const*> members;
  for (auto const& [name, port] : devices_) {
    if (port.master == device.name && port.up && port.member) {
      members.push_back(&port);
    }
  }
  return members.empty() ? nullptr : members[frame.srcPort % members.size()];
}

Device const& Switch::interfaceOf(Device const& port) const {
  Device const* const aggregate = port.master.empty() ? nullptr : find(port.master);
  return aggregate != nullptr ? *aggregate : port;
}

void Switch::requested(Supervisor const& from, Pelix::Bytes message) const {
  if (watchRequested && &from == active_.get()) {
    watchRequested(message);
  }
}

bool Switch::send(Supervisor const& from, std::string const& vrf,
                  Tickdu::Departure const& departure) {
  auto frame = Frame::decode(asEthernet(departure));
  if (!frame) {
    return false;
  }
  if (watchSent && &from == active_.get() && !frame->isEcho()) {
    watchSent(*frame);
  }
  bool const routed = departure.framing == Tickdu::Framing::ip;
  Device const* out = nullptr;
  if (routed && departure.ifIndex == 0) {
    out = route(vrf, frame->tunnelDst.value_or(frame->dst));
  }
  for (auto const& [name, device] : devices_) {
    if (from.ifIndexOf(device) == departure.ifIndex && device.vrf == vrf) {
      out = &device;
    }
  }
  return out != nullptr &&
         (routed ? resolveAndSend(*out, std::move(*frame)) : emit(*out, std::move(*frame)));
}

// An address that nobody answers for leaves with a MAC of zeros, so that a test sees the attempt.
bool Switch::resolveAndSend(Device const& device, Frame frame) {
  Device const* const port = portFor(device, frame);
  auto const wire = port != nullptr ? wires_.find(port->name) : wires_.end();
  if (wire != wires_.end()) {
    Switch const& far = wire->second->farEnd(*this);
    Device const* const farPort = far.find(port->name);
    if (farPort && owns(far.interfaceOf(*farPort), frame.tunnelDst.value_or(frame.dst))) {
      frame.dstMac = far.interfaceOf(*farPort).mac;
    }
  }
  frame.srcMac = device.mac;
  auto& ethernet = *Pelix::mutableOverlay<Pelix::EthHdr>(frame.bytes);
  ethernet.srcIs(frame.srcMac);
  ethernet.dstIs(frame.dstMac);
  return emit(device, std::move(frame));
}

bool Switch::emit(Device const& device, Frame frame) {
  Device const* const port = portFor(device, frame);
  if (port == nullptr || !device.up || find(device.name) == nullptr) {
    return false;
  }
  frame.device = port->name;
  frame.time = timeNow();
  if (auto const wire = wires_.find(port->name); wire != wires_.end()) {
    wire->second->carry(*this, frame);
  }
  if (recordingFrames && frame.ttl == Vigil::bfdTtl) {
    sent.push_back(std::move(frame));
  }
  return true;
}

void Switch::receive(std::string const& device, Frame frame) {
  if (frame.dstMac.isZero()) {
    frame.dstMac = interfaceOf(devices_.at(device)).mac;
  }
  frame.bytes = frame.encode();
  arrive(device, frame);
}

void Switch::arrive(std::string const& device, Frame const& frame) {
  Device const* const port = find(device);
  if (port == nullptr || !port->up) {
    return;
  }
  Device const& intf = interfaceOf(*port);
  if (frame.dstMac != intf.mac && frame.dstMac != Vigil::ethAddrRfc7130) {
    return;
  }
  if (frame.isEcho() && frame.ttl == Vigil::bfdTtl && returnsEchoes) {
    returnEcho(intf, frame);
  }
  if (watchArrived && !frame.isEcho()) {
    watchArrived(frame);
  }
  active_->engine.receive(intf.vrf, {.ifIndex = active_->ifIndexOf(intf),
                                     .memberIfIndex = &intf != port ? active_->ifIndexOf(*port) : 0,
                                     .framing = Tickdu::Framing::ethernet,
                                     .frame = frame.bytes});
}

void Switch::returnEcho(Device const& intf, Frame frame) {
  if (route(intf.vrf, frame.dst) == &intf && !owns(intf, frame.dst) && !frame.dst.isLinkLocal()) {
    --frame.ttl;
    frame.bytes = frame.encode();
    resolveAndSend(intf, std::move(frame));
  }
}

} // namespace Testing
