#include "ruvo/ProcSys.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "pelix/Namespace.h"
#include "zem/Log.h"

namespace Ruvo {
namespace {

constexpr Zem::LogMessage settingFailed{
    "KERNEL_SETTING_FAILED", Zem::Severity::warning, "Cannot write %s to %s in namespace %s: %s",
    "A setting of a network device could not be changed, and keeps its old value.",
    "Check that /proc/sys is writable and that the process has CAP_NET_ADMIN."};

// 0, or the errno.
int writeFile(Zem::String8 const& path, char const* value, Pelix::NamespaceName ns) {
  Pelix::NamespaceScope const scope(ns);
  if (!scope) {
    return scope.error();
  }
  Zem::Descriptor const file(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  return file && write(file.get(), value, std::strlen(value)) >= 0 ? 0 : errno;
}

} // namespace

void writeProcSysDevInNetNs(Zem::String8 const& directory, Zem::String8 const& device,
                            char const* setting, char const* value, Pelix::NamespaceName ns) {
  Zem::String8 const path = fmt::format("{}/{}/{}", directory, device, setting);
  int const error = Pelix::isSafeDeviceName(device) ? writeFile(path, value, ns) : EINVAL;
  if (error != 0 && error != ENOENT) {
    settingFailed(value, path, ns.stringValue(), std::strerror(error));
  }
}

} // namespace Ruvo
