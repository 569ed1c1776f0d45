// Makes this process the machine's only packet engine for as long as it lives, and tells the agent
// where to find it.
#pragma once

#include <sys/types.h>

#include <map>

#include "tickdu/core/Environment.h"
#include "zem/Descriptor.h"

namespace Tickdu {

class PidFile {
public:
  // Throws if another engine is running.
  PidFile();
  ~PidFile();

  // Our port in each namespace, by the namespace's inode. To be called once requests are answered,
  // and again whenever the namespaces change. Nobody sees the file half written.
  void publish(std::map<ino_t, Port> const& ports);

private:
  Zem::Descriptor lock_;
};

} // namespace Tickdu
