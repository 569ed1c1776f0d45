#include "vigild/Installation.h"

#include <dlfcn.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "pelix/EngineControl.h"

namespace Vigild {

void requirePrivileges() {
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> held{};
  constexpr U32 needed = CAP_TO_MASK(CAP_NET_ADMIN) | CAP_TO_MASK(CAP_NET_RAW);
  if (syscall(SYS_capget, &header, held.data()) != 0 || (held[0].effective & needed) != needed) {
    throw std::runtime_error("missing privileges: run as root, or with the capabilities "
                             "CAP_NET_ADMIN and CAP_NET_RAW (and CAP_SYS_ADMIN for VRFs)");
  }
}

std::filesystem::path engineProgram() {
  return std::filesystem::read_symlink("/proc/self/exe")
      .replace_filename(Pelix::EngineControl::processName);
}

AgentBase::AgentFactory loadAgentFactory() {
  Dl_info platform{};
  dladdr(reinterpret_cast<void*>(&AgentBase::redundancyStatusOf), &platform);
  auto const path = std::filesystem::path(platform.dli_fname).replace_filename("libVigil.so.0");
  void* const library = dlopen(path.c_str(), RTLD_NOW);
  void* const factory =
      library != nullptr ? dlsym(library, AgentBase::agentFactorySymbol) : nullptr;
  if (factory == nullptr) {
    throw std::runtime_error(fmt::format("cannot load the agent: {}", dlerror()));
  }
  return *static_cast<AgentBase::AgentFactory*>(factory);
}

} // namespace Vigild
