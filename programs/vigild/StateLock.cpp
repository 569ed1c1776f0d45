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

// Whoever can write the stored state decides what the next start sends, and whoever can open a
// file of it can lock it against us. The directory's group, if the operator gives it one, may read.
void makePrivateDirectory(std::filesystem::path const& stateDir) {
  std::error_code error;
  mode_t const earlierMask = umask(S_IRWXG | S_IRWXO);
  std::filesystem::create_directories(stateDir, error);
  umask(earlierMask);
  struct stat status {};
  if (error || lstat(stateDir.c_str(), &status) != 0) {
    refuse(stateDir, "cannot be created: " + error.message());
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refuse(stateDir, "must be a directory of this user, and be writable by nobody else");
  }
  if ((status.st_mode & S_IRWXO) != 0 && chmod(stateDir.c_str(), status.st_mode & 07770) != 0) {
    refuse(stateDir, fmt::format("cannot be written: {}", std::strerror(errno)));
  }
}

} // namespace

StateLock::StateLock(std::filesystem::path const& stateDir) {
  makePrivateDirectory(stateDir);
  file_ = Zem::Descriptor(
      open((stateDir / lockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640));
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
  if (!file && errno == EACCES) {
    refuse(stateDir, "only root and the directory's group may read it: run this as root, or as a "
                     "member of that group");
  }
  if (!file && errno != ENOENT) {
    refuse(stateDir, std::strerror(errno));
  }
  flock lock = wholeFile;
  return file && fcntl(file.get(), F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

} // namespace Vigild
