#include <fcntl.h>
#include <fmt/core.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>

#include "fasttrail/Layout.h"
#include "zem/Descriptor.h"

namespace FastTrail {

U32 recordedLevels = 0;

namespace {

struct Unmap {
  std::size_t size;
  void operator()(char* bytes) const { munmap(bytes, size); }
};
using Mapping = std::unique_ptr<char, Unmap>;

Mapping trail;
std::filesystem::path trailPath;
U32 openings = 0;

Layout::Header& header() {
  return *reinterpret_cast<Layout::Header*>(trail.get());
}

std::filesystem::path pathOf(std::string name) {
  if (auto const pid = name.find("%d"); pid != std::string::npos) {
    name.replace(pid, 2, std::to_string(getpid()));
  }
  char const* const directory = std::getenv("FASTTRAILDIR");
  return std::filesystem::path(directory != nullptr ? directory : ".") / name;
}

Mapping createFile(std::filesystem::path const& path, std::size_t size) {
  auto const fail = [&](int error) {
    throw std::system_error(error, std::generic_category(), path.string());
  };
  std::error_code noEarlierFile;
  std::filesystem::rename(path, path.string() + ".1", noEarlierFile);
  Zem::Descriptor const file(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
  if (!file) {
    fail(errno);
  }
  // Reserved now, because a write to a hole on a full disk would be a SIGBUS.
  if (int const error = posix_fallocate(file.get(), 0, off_t(size)); error != 0) {
    unlink(path.c_str());
    fail(error);
  }
  void* const bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
  if (bytes == MAP_FAILED) {
    fail(errno);
  }
  return {static_cast<char*>(bytes), {size}};
}

bool describe(Point& point, std::string_view facility, std::string_view format) {
  std::string const text =
      fmt::format("{} {}{}{}", facility, point.function, Layout::formatMark, format);
  U64& used = header().textUsed;
  if (used + text.size() >= Layout::textCapacity) {
    return false;
  }
  std::memcpy(trail.get() + sizeof(Layout::Header) + used, text.c_str(), text.size() + 1);
  point.file = openings;
  point.text = U32(used);
  used += text.size() + 1;
  return true;
}

void copyIn(Layout::Ring const& ring, U64 position, void const* data, std::size_t size) {
  std::size_t const start = position % ring.size;
  std::size_t const first = std::min(size, ring.size - start);
  std::memcpy(trail.get() + ring.offset + start, data, first);
  std::memcpy(trail.get() + ring.offset, static_cast<char const*>(data) + first, size - first);
}

} // namespace

void initialize(std::string_view fileName, SizeTable const& sizes) {
  std::filesystem::path const path = pathOf(std::string(fileName));
  if (trail && path == trailPath) {
    return;
  }
  close();
  Layout::Header fresh{.magic = Layout::magic};
  U32 end = sizeof fresh + Layout::textCapacity;
  for (std::size_t level = 0; level < levels; ++level) {
    fresh.rings[level] = {.offset = end, .size = std::max(sizes[level], 1U) * 1024};
    end += fresh.rings[level].size;
  }
  trail = createFile(path, end);
  trailPath = path;
  header() = fresh;
  ++openings;
  recordedLevels = ~0U;
}

void close() {
  recordedLevels = 0;
  trail.reset();
}

void Record::add(std::string_view argument) {
  if (size_ == capacity) {
    return;
  }
  auto const length = std::min<std::size_t>({argument.size(), capacity - size_ - 1, 255});
  bytes_[size_++] = char(length);
  size_ += U32(argument.copy(bytes_.data() + size_, length));
}

void Record::write(Point& point, std::string_view facility, std::string_view format,
                   double time) const {
  if (!trail || (point.file != openings && !describe(point, facility, format))) {
    return;
  }
  Layout::Ring& ring = header().rings[std::size_t(point.level)];
  Layout::Trailer const trailer{time, point.text, size_};
  copyIn(ring, ring.written, bytes_.data(), size_);
  copyIn(ring, ring.written + size_, &trailer, sizeof trailer);
  std::atomic_ref(ring.written)
      .store(ring.written + size_ + sizeof trailer, std::memory_order_release);
}

} // namespace FastTrail
