// Work inside a named network namespace. NamespaceScope is the only code that moves a thread
// between namespaces, so outside every scope a thread is in the default namespace: the one that
// the process started in.
#pragma once

#include <sys/types.h>

#include <optional>

#include "pelix/IntfId.h"
#include "zem/Descriptor.h"

namespace Pelix {

// Holds the calling thread in a namespace for as long as it lives. Entering can fail, and the
// thread then stays where it was. Failing to return is fatal: every socket opened afterwards would
// belong to the wrong VRF.
class NamespaceScope {
public:
  explicit NamespaceScope(NamespaceName const& name);
  ~NamespaceScope(); // Leaves errno alone.
  NamespaceScope(NamespaceScope const&) = delete;
  NamespaceScope& operator=(NamespaceScope const&) = delete;

  explicit operator bool() const { return error_ == 0; }
  // The errno that kept the thread out; EINVAL for a name that is not safe in a path.
  int error() const { return error_; }

private:
  int enter(NamespaceName const& name);
  int moveTo(Zem::Descriptor const& target);

  Zem::Descriptor origin_; // Open only if the thread moved.
  int error_ = 0;
};

// Where `ip netns` keeps a namespace other than the default one.
std::string namespacePath(NamespaceName const& name);

// What tells the namespace apart from all others while it lives: the inode of its nsfs file, as
// stat shows it for /run/netns/<name>, and for /proc/<pid>/ns/net of the processes inside it.
// Nothing, with errno set, if the namespace cannot be entered.
std::optional<ino_t> namespaceIdentity(NamespaceName const& name);

// A close-on-exec socket that belongs to the namespace; on failure an empty descriptor, with errno
// set.
Zem::Descriptor socketAt(int domain, int type, int protocol, NamespaceName const& name);

} // namespace Pelix
