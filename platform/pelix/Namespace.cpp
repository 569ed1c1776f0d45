/*
 * Switches the calling thread's network namespace with setns. Each scope that moves the thread
 * keeps a descriptor of where it came from, and home points at the outermost one, through which a
 * nested scope reaches the default namespace. Scopes on a thread must therefore end in reverse
 * order of creation.
 */
#include "pelix/Namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "zem/Error.h"

namespace Pelix {
namespace {

// The origin of the outermost scope that moved this thread; null while the thread is at home.
thread_local Zem::Descriptor const* home = nullptr;

Zem::Descriptor openNamespace(std::string const& path) {
  return Zem::Descriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

} // namespace

NamespaceScope::NamespaceScope(NamespaceName const& name) {
  error_ = enter(name);
}

NamespaceScope::~NamespaceScope() {
  if (!origin_) {
    return;
  }
  int savedErrno = errno;
  bool returnedFromNamespace = setns(origin_.get(), CLONE_NEWNET) == 0;
  // Whatever ran next would act in the wrong namespace.
  ZEM_ASSERT_TEXT(returnedFromNamespace, "setNsByName back to default failed");
  // Only the scope that set home clears it, and does so before the descriptor it points at is
  // closed.
  if (home == &origin_) {
    home = nullptr;
  }
  origin_ = {};
  errno = savedErrno;
}

std::string namespacePath(NamespaceName const& name) {
  return "/var/run/netns/" + name.stringValue();
}

int NamespaceScope::enter(NamespaceName const& name) {
  if (name.isDefault()) {
    // With no home the thread is already there, so origin_ stays empty and the destructor does
    // nothing.
    return home ? moveTo(*home) : 0;
  }
  if (!isSafeName(name.stringValue())) {
    return EINVAL;
  }
  Zem::Descriptor target = openNamespace(namespacePath(name));
  return target ? moveTo(target) : errno;
}

int NamespaceScope::moveTo(Zem::Descriptor const& target) {
  // Opened before setns, after which this path would name the target instead.
  Zem::Descriptor origin = openNamespace("/proc/thread-self/ns/net");
  if (!origin || setns(target.get(), CLONE_NEWNET) != 0) {
    return errno;
  }
  origin_ = std::move(origin);
  if (!home) {
    home = &origin_;
  }
  return 0;
}

std::optional<ino_t> namespaceIdentity(NamespaceName const& name) {
  NamespaceScope const scope(name);
  struct stat status {};
  if (!scope) {
    errno = scope.error();
    return std::nullopt;
  }
  if (stat("/proc/thread-self/ns/net", &status) != 0) {
    return std::nullopt;
  }
  return status.st_ino;
}

Zem::Descriptor socketAt(int domain, int type, int protocol, NamespaceName const& name) {
  NamespaceScope scope(name);
  if (!scope) {
    errno = scope.error();
    return {};
  }
  // A socket stays in the namespace it was created in, even after the scope moves the thread back.
  return Zem::Descriptor(socket(domain, type | SOCK_CLOEXEC, protocol));
}

} // namespace Pelix
