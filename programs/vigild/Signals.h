// The signals that drive vigild, as flags that the loop sets. They are held back from the moment
// that this is made, so one that arrives during start-up waits its turn.
#pragma once

#include <utility>

#include "zem/Activity.h"

namespace Vigild {

class Signals {
public:
  Signals();

  bool stopRequested() const { return stop_; }
  bool takeReloadRequest() { return std::exchange(reload_, false); }

private:
  void receive();

  Zem::Descriptor descriptor_;
  Zem::FileDescriptor readable_;
  bool stop_ = false;
  bool reload_ = false;
};

} // namespace Vigild
