#include "state/Ip6.h"

#include <algorithm>
#include <bit>

namespace Ip6 {
namespace {

// A neighbour expects us under an address of the scope that it has itself: with any other source,
// our packets would match none of its sessions.
bool canReach(Pelix::Ip6Addr const& src, Pelix::Ip6Addr const& dst) {
  return !src.isZero() && !src.isMulticast() && src.isLinkLocal() == dst.isLinkLocal();
}

int unsharedBits(Pelix::Ip6Addr const& a, Pelix::Ip6Addr const& b) {
  auto const [inA, inB] = std::ranges::mismatch(a.bytes(), b.bytes());
  if (inA == a.bytes().end()) {
    return 0;
  }
  return static_cast<int>(a.bytes().end() - inA) * 8 - std::countl_zero<U8>(*inA ^ *inB);
}

} // namespace

Pelix::Ip6Addr IntfAddresses::sourceAddressForDestination(Pelix::Ip6Addr const& dst) const {
  using Distance = std::tuple<bool, int, Pelix::Ip6Addr>;
  std::optional<Distance> nearest;
  for (auto const& entry : addr()) {
    Pelix::Ip6Addr const& src = entry.first.address();
    Distance const distance(!entry.first.contains(dst), unsharedBits(src, dst), src);
    if (canReach(src, dst) && (!nearest || distance < *nearest)) {
      nearest = distance;
    }
  }
  return nearest ? std::get<Pelix::Ip6Addr>(*nearest) : Pelix::Ip6Addr();
}

Pelix::Ip6AddrWithMask IntfStatus::linkLocalAddrWithMask() const {
  std::optional<Pelix::Ip6AddrWithMask> lowest;
  for (auto const& entry : addr()) {
    if (entry.first.address().isLinkLocal() && (!lowest || entry.first < *lowest)) {
      lowest = entry.first;
    }
  }
  return lowest.value_or(Pelix::Ip6AddrWithMask());
}

} // namespace Ip6
