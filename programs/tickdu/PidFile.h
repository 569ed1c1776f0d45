// Makes this process the machine's only packet engine for as long as it lives, and tells the agent
// and the host which process that is.
#pragma once

#include <sys/types.h>

#include "tickdu/core/Environment.h"
#include "zem/Descriptor.h"

namespace Tickdu {

class PidFile {
public:
  // Throws if another engine is running.
  PidFile();
  ~PidFile();

  // To be called once requests are answered. Nobody sees the file half written.
  void publish();

private:
  Zem::Descriptor lock_;
};

} // namespace Tickdu
