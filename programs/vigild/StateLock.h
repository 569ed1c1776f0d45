// The claim of one running vigild on its state directory. The kernel drops it with the process, so
// it also tells `status` whether what is stored there is live.
#pragma once

#include <filesystem>

#include "zem/Descriptor.h"

namespace Vigild {

class StateLock {
public:
  // Makes the directory if need be, and closes it to all but its owner and its group. Throws,
  // with a text for the user, when it cannot be written, when somebody else can write it, or when
  // another vigild runs on it.
  explicit StateLock(std::filesystem::path const& stateDir);

  // Looks without taking the lock, and so never stands in the way of a start.
  static bool held(std::filesystem::path const& stateDir);

private:
  Zem::Descriptor file_;
};

} // namespace Vigild
