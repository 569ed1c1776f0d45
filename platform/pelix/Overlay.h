// Building blocks for overlays: classes that are laid over packet memory and read or written in
// place. Every field is stored as plain bytes, so an overlay has no hidden padding and may sit at
// any address.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <span>
#include <type_traits>

#include "zem/Types.h"

namespace Pelix {

using Bytes = std::span<U8 const>;
using MutableBytes = std::span<U8>;

// A T held in the host's byte order, in the width of Stored.
template <class T, class Stored = T> class Unaligned {
public:
  using Value = T;

  constexpr Unaligned() = default;
  constexpr explicit Unaligned(T value) : bytes_(std::bit_cast<Raw>(static_cast<Stored>(value))) {}

  constexpr T value() const { return static_cast<T>(std::bit_cast<Stored>(bytes_)); }

private:
  using Raw = std::array<U8, sizeof(Stored)>;
  Raw bytes_{};
};

// An integer or enumeration held in network byte order. It is made from, and gives back, a
// host-order value.
template <class T> class NetInt {
public:
  using Value = T;

  constexpr NetInt() = default;
  constexpr explicit NetInt(T value) : stored_(swapped(value)) {}

  constexpr T value() const { return swapped(stored_.value()); }
  constexpr bool operator==(NetInt const& other) const { return value() == other.value(); }

private:
  static constexpr T swapped(T value) {
    if constexpr (std::endian::native == std::endian::big) {
      return value;
    } else if constexpr (sizeof(T) == 2) {
      return static_cast<T>(__builtin_bswap16(static_cast<U16>(value)));
    } else {
      static_assert(sizeof(T) == 4);
      return static_cast<T>(__builtin_bswap32(static_cast<U32>(value)));
    }
  }

  Unaligned<T> stored_;
};

using NetU16 = NetInt<U16>;
using NetU32 = NetInt<U32>;

template <class T>
concept Overlay = alignof(T) == 1 && std::is_trivially_copyable_v<T>;

// The overlay at an offset, or null unless all of it lies inside the bytes.
template <Overlay T> T const* overlay(Bytes bytes, size_t offset = 0) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
    return nullptr;
  }
  return reinterpret_cast<T const*>(bytes.data() + offset);
}

template <Overlay T> T* mutableOverlay(MutableBytes bytes, size_t offset = 0) {
  return const_cast<T*>(overlay<T>(bytes, offset));
}

template <class T>
requires std::has_unique_object_representations_v<T> Bytes bytesOf(T const& object) {
  return {reinterpret_cast<U8 const*>(&object), sizeof object};
}

} // namespace Pelix

// Declares a field of an overlay, with the reader `name()` and the setter `nameIs()`. The storage
// (an Unaligned or a NetInt) comes last. The compiler checks the offset.
#define PELIX_STORED_FIELD(offset, name, ...)                                                      \
private:                                                                                           \
  __VA_ARGS__ name##_;                                                                             \
                                                                                                   \
public:                                                                                            \
  constexpr __VA_ARGS__::Value name() const {                                                      \
    static_assert(offsetof(std::remove_cvref_t<decltype(*this)>, name##_) == offset);              \
    return name##_.value();                                                                        \
  }                                                                                                \
  constexpr void name##Is(__VA_ARGS__::Value value) {                                              \
    name##_ = __VA_ARGS__(value);                                                                  \
  }                                                                                                \
  static_assert(true)

// A field stored as it is, and an integer field stored in network byte order.
#define PELIX_FIELD(offset, Type, name) PELIX_STORED_FIELD(offset, name, ::Pelix::Unaligned<Type>)
#define PELIX_NET_FIELD(offset, Type, name) PELIX_STORED_FIELD(offset, name, ::Pelix::NetInt<Type>)

#define PELIX_PADDING(offset, bytes)                                                               \
private:                                                                                           \
  [[maybe_unused]] std::array<U8, bytes> padding##offset##_{};                                     \
                                                                                                   \
public:                                                                                            \
  static_assert(true)
