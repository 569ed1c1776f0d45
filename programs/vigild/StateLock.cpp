#include "vigild/StateLock.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <cstring>

namespace Vigild {
namespace {

constexpr char const* lockFileName = "lock";
constexpr flock wholeFile{.l_type = F_WRLCK, .l_whence = SEEK_SET};

[[noreturn]] void refuse(std::filesystem::path const& stateDir, std::string_view reason) {
  throw std::runtime_error(fmt::format("state directory {}: {}", stateDir.string(), reason));
}

// Whoever can write the stored state decides what the next start sends.
void makePrivateDirectory(std::filesystem::path const& stateDir) {
  std::error_code error;
  mode_t const earlierMask = umask(S_IWGRP | S_IWOTH);
  std::filesystem::create_directories(stateDir, error);
  umask(earlierMask);
  struct stat status {};
  if (error || stat(stateDir.c_str(), &status) != 0) {
    refuse(stateDir, "cannot be created: " + error.message());
  }
  if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refuse(stateDir, "must belong to this user, and be writable by nobody else");
  }
}

} // namespace

StateLock::StateLock(std::filesystem::path const& stateDir) {
  makePrivateDirectory(stateDir);
  file_ = Zem::Descriptor(
      open((stateDir / lockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!file_) {
    refuse(stateDir, fmt::format("cannot be written: {}", std::strerror(errno)));
  }
  // A lock of the process, not of the descriptor: a child that is about to exec does not hold it.
  if (flock lock = wholeFile; fcntl(file_.get(), F_SETLK, &lock) != 0) {
    refuse(stateDir, "another vigild is running on it");
  }
}

bool StateLock::held(std::filesystem::path const& stateDir) {
  Zem::Descriptor const file(open((stateDir / lockFileName).c_str(), O_RDONLY | O_CLOEXEC));
  if (!file && errno != ENOENT) {
    refuse(stateDir, std::strerror(errno));
  }
  flock lock = wholeFile;
  return file && fcntl(file.get(), F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

} // namespace Vigild
