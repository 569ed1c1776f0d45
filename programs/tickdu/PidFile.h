// Makes this process the machine's only packet engine for as long as it lives, and tells the agent
// where to find it.
#pragma once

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
