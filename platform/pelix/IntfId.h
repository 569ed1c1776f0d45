// The names of interfaces and of network namespaces, one word each, and the test that a name must
// pass where it enters if it is to become part of a path or of a command's arguments.
#pragma once

#include <optional>
#include <string_view>

#include "zem/Symbol.h"
#include "zem/Value.h"

namespace Pelix {

// An interface by its name, which is unique across VRFs. The default value is "no interface".
class IntfId {
public:
  constexpr IntfId() = default;
  explicit IntfId(std::string_view name) : name_(name) {}

  static std::optional<IntfId> parse(std::string_view text) { return IntfId(text); }
  Zem::String8 const& stringValue() const { return name_.stringValue(); }
  bool empty() const { return name_.empty(); }

  // The form that engine messages carry, 0 for no interface. It depends on the name alone, so it
  // is the same after a restart and on the other supervisor.
  U64 intfId() const;

  size_t hash() const { return name_.hash(); }
  auto operator<=>(IntfId const&) const = default;

private:
  Zem::Symbol name_;
};

// The namespace that the process started in.
inline constexpr char const* DEFAULT_NS = "default";

// A network namespace as `ip netns` names it. The default value is empty and names none.
class NamespaceName {
public:
  static constexpr size_t maxBytes = 150;

  constexpr NamespaceName() = default;
  // A longer name than maxBytes is a range error.
  explicit NamespaceName(std::string_view name);
  static NamespaceName defaultNamespace() { return NamespaceName(DEFAULT_NS); }

  static std::optional<NamespaceName> parse(std::string_view text);
  Zem::String8 const& stringValue() const { return name_.stringValue(); }
  bool empty() const { return name_.empty(); }
  bool isDefault() const { return stringValue() == DEFAULT_NS; }

  size_t hash() const { return name_.hash(); }
  auto operator<=>(NamespaceName const&) const = default;

private:
  Zem::Symbol name_;
};

// Whether the name is one path component and cannot pass for an option.
bool isSafeName(std::string_view name);

// As isSafeName, and not "all" or "default": under /proc/sys those stand for every device.
bool isSafeDeviceName(std::string_view name);

} // namespace Pelix
