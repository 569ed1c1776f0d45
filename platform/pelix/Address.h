// IP and Ethernet addresses as small ordered values. Each holds its bytes in network order and
// needs no alignment, so it can also be a field of a packet overlay.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zem/Enum.h"
#include "zem/Value.h"

namespace Pelix {

ZEM_ENUM(AddressFamily, U8, unset, ipv4, ipv6);

// What all addresses of a fixed size have in common.
template <size_t Size> class AddressBytes {
public:
  using Octets = std::array<U8, Size>;

  constexpr AddressBytes() = default;
  constexpr explicit AddressBytes(Octets const& bytes) : bytes_(bytes) {}

  constexpr Octets const& bytes() const { return bytes_; }
  constexpr bool isZero() const { return bytes_ == Octets{}; }
  size_t hash() const {
    return std::hash<std::string_view>{}({reinterpret_cast<char const*>(bytes_.data()), Size});
  }
  auto operator<=>(AddressBytes const&) const = default;

private:
  Octets bytes_{};
};

class IpAddr : public AddressBytes<4> {
public:
  using AddressBytes::AddressBytes;
  constexpr IpAddr(U8 a, U8 b, U8 c, U8 d) : AddressBytes({a, b, c, d}) {}

  static std::optional<IpAddr> parse(std::string_view text);
  std::string stringValue() const;

  bool isMulticast() const { return (bytes()[0] & 0xF0) == 0xE0; }
};

class Ip6Addr : public AddressBytes<16> {
public:
  using AddressBytes::AddressBytes;

  static std::optional<Ip6Addr> parse(std::string_view text);
  std::string stringValue() const;

  bool isMulticast() const { return bytes()[0] == 0xFF; }
  bool isLinkLocal() const { return bytes()[0] == 0xFE && (bytes()[1] & 0xC0) == 0x80; }
};

class EthAddr : public AddressBytes<6> {
public:
  using AddressBytes::AddressBytes;
  constexpr EthAddr(U8 a, U8 b, U8 c, U8 d, U8 e, U8 f) : AddressBytes({a, b, c, d, e, f}) {}

  // Six pairs of hex digits with colons between them.
  static std::optional<EthAddr> parse(std::string_view text);
  std::string stringValue() const;
};

// An address of either family, or unset. The view of the family that it does not have is zero.
class IpGenAddr {
public:
  constexpr IpGenAddr() = default;
  IpGenAddr(IpAddr const& addr) : af_(AddressFamily::ipv4) {
    Ip6Addr::Octets padded{};
    std::copy_n(addr.bytes().begin(), addr.bytes().size(), padded.begin());
    storage_ = Ip6Addr(padded);
  }
  constexpr IpGenAddr(Ip6Addr const& addr) : af_(AddressFamily::ipv6), storage_(addr) {}

  // The unset address is written as the empty text, and parse() reads that back. Check `af()`
  // where an address is required.
  static std::optional<IpGenAddr> parse(std::string_view text);
  std::string stringValue() const;

  // Four bytes make an IPv4 address, sixteen an IPv6 address.
  static std::optional<IpGenAddr> fromBytes(std::span<U8 const> bytes);
  std::span<U8 const> bytes() const;

  AddressFamily af() const { return af_; }
  bool isV4() const { return af_ == AddressFamily::ipv4; }
  bool isV6() const { return af_ == AddressFamily::ipv6; }
  IpAddr v4Addr() const {
    auto const& b = storage_.bytes();
    return isV4() ? IpAddr(b[0], b[1], b[2], b[3]) : IpAddr();
  }
  Ip6Addr v6Addr() const { return isV6() ? storage_ : Ip6Addr(); }

  // True of the unset address, 0.0.0.0 and ::, none of which can be a source.
  bool isZero() const { return storage_.isZero(); }
  bool isMulticast() const { return v4Addr().isMulticast() || v6Addr().isMulticast(); }
  bool isLinkLocal() const { return v6Addr().isLinkLocal(); }

  size_t hash() const { return storage_.hash() + static_cast<size_t>(af_); }
  auto operator<=>(IpGenAddr const&) const = default;

private:
  AddressFamily af_ = AddressFamily::unset;
  Ip6Addr storage_;
};

// An address with a prefix length: an interface's address in its subnet, or a prefix to match.
template <class Addr> class WithMask {
public:
  constexpr WithMask() = default;
  // A length beyond the address's width is a range error.
  WithMask(Addr const& address, unsigned len);

  // "address/length"
  static std::optional<WithMask> parse(std::string_view text);
  std::string stringValue() const;

  Addr const& address() const { return address_; }
  U8 len() const { return len_; }

  // Whether the other address has the same family and the same first `len()` bits.
  bool contains(Addr const& other) const;

  size_t hash() const { return address_.hash() * 131 + len_; }
  auto operator<=>(WithMask const&) const = default;

private:
  Addr address_;
  U8 len_ = 0;
};

using IpAddrWithMask = WithMask<IpAddr>;
using Ip6AddrWithMask = WithMask<Ip6Addr>;
using IpGenAddrWithMask = WithMask<IpGenAddr>;
using IpGenPrefix = IpGenAddrWithMask;

} // namespace Pelix
