/*
 * Converts addresses and prefixes between text, octets and typed values, and matches addresses
 * against prefixes. Text that does not parse comes back as nullopt, which a prefix passes on from
 * its address or its length, whereas the WithMask constructor throws. WithMask takes its limits
 * from the size of `bytes()`, so one template serves the fixed families and IpGenAddr, whose size
 * depends on the family it holds.
 */
#include "pelix/Address.h"

#include <arpa/inet.h>
#include <fmt/compile.h>

#include <charconv>

#include "zem/Error.h"

namespace Pelix {
namespace {

template <class Addr> std::optional<Addr> parseIp(int family, std::string_view text) {
  typename Addr::Octets bytes{};
  // inet_pton would stop at a NUL and overlook what follows it.
  if (text.find('\0') != std::string_view::npos ||
      inet_pton(family, std::string(text).c_str(), bytes.data()) != 1) {
    return std::nullopt;
  }
  return Addr(bytes);
}

// The whole text must be one number: empty text, trailing characters and values above 255 all
// fail.
std::optional<U8> parseOctet(std::string_view text, int base) {
  U8 value = 0;
  char const* last = text.data() + text.size();
  auto [end, error] = std::from_chars(text.data(), last, value, base);
  if (error != std::errc() || end != last) {
    return std::nullopt;
  }
  return value;
}

// `bytes` must hold at least as many octets as Addr; fromBytes() makes sure of that by its switch
// on the size.
template <class Addr> Addr copyOf(std::span<U8 const> bytes) {
  typename Addr::Octets octets{};
  std::copy_n(bytes.begin(), octets.size(), octets.begin());
  return Addr(octets);
}

template <class Addr> size_t widthInBits(Addr const& addr) {
  return addr.bytes().size() * 8;
}

} // namespace

std::optional<IpAddr> IpAddr::parse(std::string_view text) {
  return parseIp<IpAddr>(AF_INET, text);
}

std::string IpAddr::stringValue() const {
  auto const& b = bytes();
  return fmt::format(FMT_COMPILE("{}.{}.{}.{}"), b[0], b[1], b[2], b[3]);
}

std::optional<Ip6Addr> Ip6Addr::parse(std::string_view text) {
  return parseIp<Ip6Addr>(AF_INET6, text);
}

std::string Ip6Addr::stringValue() const {
  std::array<char, INET6_ADDRSTRLEN> text{};
  inet_ntop(AF_INET6, bytes().data(), text.data(), text.size());
  return text.data();
}

std::optional<EthAddr> EthAddr::parse(std::string_view text) {
  Octets bytes{};
  // Six pairs and five colons make 17 characters, so the fixed offsets below stay inside the text.
  if (text.size() != bytes.size() * 3 - 1) {
    return std::nullopt;
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto octet = parseOctet(text.substr(i * 3, 2), 16);
    if (!octet || (i > 0 && text[i * 3 - 1] != ':')) {
      return std::nullopt;
    }
    bytes[i] = *octet;
  }
  return EthAddr(bytes);
}

std::string EthAddr::stringValue() const {
  return fmt::format("{:02x}", fmt::join(bytes(), ":"));
}

std::optional<IpGenAddr> IpGenAddr::parse(std::string_view text) {
  if (text.empty()) {
    return IpGenAddr();
  }
  if (text.find(':') == std::string_view::npos) {
    return IpAddr::parse(text);
  }
  return Ip6Addr::parse(text);
}

std::string IpGenAddr::stringValue() const {
  if (af_ == AddressFamily::unset) {
    return {};
  }
  return isV4() ? v4Addr().stringValue() : v6Addr().stringValue();
}

std::optional<IpGenAddr> IpGenAddr::fromBytes(std::span<U8 const> bytes) {
  switch (bytes.size()) {
  case sizeof(IpAddr):
    return copyOf<IpAddr>(bytes);
  case sizeof(Ip6Addr):
    return copyOf<Ip6Addr>(bytes);
  default:
    return std::nullopt;
  }
}

std::span<U8 const> IpGenAddr::bytes() const {
  if (af_ == AddressFamily::unset) {
    return {};
  }
  // An IPv4 address sits in the first four octets of the storage, so its view leaves out the
  // padding. The span points into this object and must not outlive it.
  return {storage_.bytes().data(), isV4() ? sizeof(IpAddr) : sizeof(Ip6Addr)};
}

template <class Addr>
WithMask<Addr>::WithMask(Addr const& address, unsigned len)
    : address_(address), len_(static_cast<U8>(len)) {
  // Tests the parameter and not `len_`, which is already cut to eight bits: 280 would be stored as
  // 24 and pass.
  if (len > widthInBits(address)) {
    Zem::throwRangeError("prefix length beyond the address not allowed");
  }
}

template <class Addr> std::optional<WithMask<Addr>> WithMask<Addr>::parse(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  auto address = Addr::parse(text.substr(0, slash));
  auto len = parseOctet(text.substr(slash + 1), 10);
  // An unset IpGenAddr is zero bits wide, so "/0" parses and "/8" does not.
  if (!address || !len || *len > widthInBits(*address)) {
    return std::nullopt;
  }
  return WithMask(*address, *len);
}

template <class Addr> std::string WithMask<Addr>::stringValue() const {
  return address_.stringValue() + '/' + std::to_string(len_);
}

template <class Addr> bool WithMask<Addr>::contains(Addr const& other) const {
  std::span<U8 const> ours = address_.bytes();
  std::span<U8 const> theirs = other.bytes();
  size_t whole = len_ / 8;
  unsigned rest = len_ % 8;
  // With a length of 20, two whole bytes must match, and then the XOR of the third bytes, shifted
  // right by 4, must be 0. The size test comes first because it separates the families and keeps
  // `first(whole)` in range. At a full-width length `whole` is one past the last byte, so `rest ==
  // 0` must be tested before indexing.
  return ours.size() == theirs.size() &&
         std::ranges::equal(ours.first(whole), theirs.first(whole)) &&
         (rest == 0 || (ours[whole] ^ theirs[whole]) >> (8 - rest) == 0);
}

template class WithMask<IpAddr>;
template class WithMask<Ip6Addr>;
template class WithMask<IpGenAddr>;

} // namespace Pelix
