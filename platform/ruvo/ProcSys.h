// The kernel's per-device network settings under /proc/sys, in any network namespace.
#pragma once

#include "pelix/IntfId.h"

namespace Ruvo {

inline constexpr char const* V4_PROC_CONF = "/proc/sys/net/ipv4/conf";

// Writes `value` to directory/device/setting. A failure is logged, unless the device or its
// namespace has gone and taken the setting along.
void writeProcSysDevInNetNs(Zem::String8 const& directory, Zem::String8 const& device,
                            char const* setting, char const* value, Pelix::NamespaceName ns);

} // namespace Ruvo
