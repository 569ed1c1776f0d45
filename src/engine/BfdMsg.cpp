#include "engine/BfdMsg.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <ostream>

#include "zem/Error.h"

namespace Vigil {

void appendNlHeader(Zem::Ptr<Pelix::Pkt> const& packet, U16 type) {
  Pelix::MutableBytes head = packet->newSharedHeadData(sizeof(nlmsghdr));
  nlmsghdr header{static_cast<U32>(packet->length()), type, nlFlagsOf(type), 0, 0};
  std::memcpy(head.data(), &header, sizeof header);
}

nlmsghdr* nlHeader(Zem::Ptr<Pelix::Pkt> const& packet) {
  U8* start = packet->bytes().data();
  ZEM_ASSERT(reinterpret_cast<uintptr_t>(start) % alignof(nlmsghdr) == 0);
  return reinterpret_cast<nlmsghdr*>(start);
}

std::string BfdMsgTxSetPacket::stringValue() const {
  return fmt::format(
      "(header:{}, ifIndex:{}, type:{}, jitterType:{}, period:{}, latchOffset:{}, latchPeriod:{}, "
      "latchState:{}, authIfIndex:{}, authType:{}, authFlags:{}, packetLength:{})",
      header(), ifIndex(), static_cast<U32>(type()), static_cast<U32>(jitterType()), period(),
      latchOffset(), latchPeriod(), static_cast<U32>(latchState()), authIfIndex(),
      static_cast<U32>(authType()), authFlags(), packetLength());
}

std::ostream& operator<<(std::ostream& out, BfdMsgTxSetPacket const& body) {
  return out << body.stringValue();
}

BfdMsgRxSetSession::LatchTxPackets BfdMsgRxSetSession::latchTxPackets() const {
  return {latchTxPacket0(), latchTxPacket1(), latchTxPacket2(), latchTxPacket3(),
          latchTxPacket4(), latchTxPacket5(), latchTxPacket6(), latchTxPacket7()};
}

void BfdMsgRxSetSession::latchTxPacketsIs(LatchTxPackets const& discs) {
  latchTxPacket0Is(discs[0]);
  latchTxPacket1Is(discs[1]);
  latchTxPacket2Is(discs[2]);
  latchTxPacket3Is(discs[3]);
  latchTxPacket4Is(discs[4]);
  latchTxPacket5Is(discs[5]);
  latchTxPacket6Is(discs[6]);
  latchTxPacket7Is(discs[7]);
}

void BfdMsgSessionFailure::peerAddrIs(Pelix::IpGenAddr const& addr) {
  addrFamilyIs(addr.af());
  ipAddrIs(addr.v4Addr());
  ip6AddrIs(addr.v6Addr());
}

} // namespace Vigil
