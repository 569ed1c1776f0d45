// Stands in for libFuzzer under any compiler: runs the target once on each file named. Like a
// fuzzing run, it aborts once the process holds more memory than libFuzzer allows one.
#include <fmt/core.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "fuzz/Input.h"

namespace {

// The -rss_limit_mb that scripts/fuzz gives libFuzzer. A session that spins on an input grows past
// it in seconds.
constexpr size_t rssLimit = size_t{1024} << 20;

size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

void watchMemory() {
  std::thread([] {
    while (residentBytes() <= rssLimit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ZEM_FATAL(fmt::format("more than {} MB resident", rssLimit >> 20));
  }).detach();
}

} // namespace

int main(int argc, char** argv) {
  watchMemory();
  for (char const* const path : std::span(argv, argc).subspan(1)) {
    fmt::print(stderr, "{}\n", path);
    std::ifstream file(path, std::ios::binary);
    ZEM_ASSERT(file.is_open());
    Testing::Octets const bytes(std::istreambuf_iterator<char>(file), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  ZEM_ASSERT_TEXT(argc > 1, "no file to replay");
}
