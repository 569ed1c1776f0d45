#include "tickdu/PidFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fmt/core.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "pelix/EngineControl.h"
#include "tickdu/System.h"

namespace Tickdu {
namespace {

using Pelix::EngineControl::pidFile;

Zem::Descriptor create(std::string const& path, mode_t mode) {
  constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  return Zem::Descriptor(check(open(path.c_str(), flags, mode), path.c_str()));
}

} // namespace

// Only we can open the lock, so no other user can hold it against us.
PidFile::PidFile() : lock_(create(std::string(pidFile) + ".lock", 0600)) {
  if (flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    throw std::runtime_error("another engine is running");
  }
  unlink(pidFile);
}

PidFile::~PidFile() {
  unlink(pidFile);
}

void PidFile::publish() {
  auto const draft = std::string(pidFile) + ".new";
  std::string const text = fmt::format("{}\n", getpid());
  auto const file = create(draft, 0644);
  check(write(file.get(), text.data(), text.size()), pidFile);
  check(rename(draft.c_str(), pidFile), pidFile);
}

} // namespace Tickdu
