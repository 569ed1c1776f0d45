// The one owner of an open file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace Zem {

class Descriptor {
public:
  Descriptor() = default;
  // Takes the result of a system call as it comes: a negative one owns nothing.
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  ~Descriptor() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }

  Descriptor& operator=(Descriptor other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }

  int get() const { return descriptor_; }
  explicit operator bool() const { return descriptor_ >= 0; }

private:
  int descriptor_ = -1;
};

} // namespace Zem
