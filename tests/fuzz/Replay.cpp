// Stands in for libFuzzer under any compiler: runs the target once on each file named.
#include <fmt/core.h>

#include <fstream>
#include <iterator>

#include "fuzz/Input.h"

int main(int argc, char** argv) {
  for (char const* const path : std::span(argv, argc).subspan(1)) {
    fmt::print(stderr, "{}\n", path);
    std::ifstream file(path, std::ios::binary);
    ZEM_ASSERT(file.is_open());
    Testing::Octets const bytes(std::istreambuf_iterator<char>(file), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  ZEM_ASSERT_TEXT(argc > 1, "no file to replay");
}
