/*
 * Writes one device setting from inside the target namespace and logs what fails.
 */
#include "ruvo/ProcSys.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "pelix/Namespace.h"
#include "zem/PlatformLog.h"

namespace Ruvo {
namespace {

// 0, or the errno.
int writeFile(Zem::String8 const& path, char const* value, Pelix::NamespaceName ns) {
  // Entered before the open, because /proc/sys/net shows the settings of the calling thread's
  // namespace.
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
  // A refused name touches no file and is logged as EINVAL, while ENOENT from either the namespace
  // or the setting stays silent.
  int const error = Pelix::isSafeDeviceName(device) ? writeFile(path, value, ns) : EINVAL;
  if (error != 0 && error != ENOENT) {
    Zem::KERNEL_SETTING_FAILED(value, path, ns.stringValue(), std::strerror(error));
  }
}

} // namespace Ruvo
