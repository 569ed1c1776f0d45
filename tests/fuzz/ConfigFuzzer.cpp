// The configuration file. It is refused in one line that names a line of the file, or else an agent
// can run it.
#include <algorithm>
#include <charconv>

#include "fuzz/Input.h"
#include "fuzz/Network.h"

namespace Testing {
namespace {

void run(Vigild::Config config) {
  config.debug.trace.clear();
  // The rig knows no other naming.
  for (auto& [vrf, netns] : config.vrfs) {
    netns = Pelix::NamespaceName(vrf.stringValue());
  }
  Network network;
  network.left.config = std::move(config);
  network.left.start();
  network.clock.advance(10ms);
}

void requireWhere(std::string_view text, std::string_view file) {
  constexpr std::string_view prefix = "file:";
  ZEM_ASSERT_TEXT(text.starts_with(prefix) && text.find('\n') == text.npos, text);
  size_t line = 0;
  auto const [end, error] = std::from_chars(text.begin() + prefix.size(), text.end(), line);
  ZEM_ASSERT_TEXT(error == std::errc() && std::string_view(end, text.end()).starts_with(": "),
                  text);
  ZEM_ASSERT_TEXT(line >= 1 && line <= size_t(std::ranges::count(file, '\n')) + 1, text);
}

} // namespace
} // namespace Testing

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  std::string_view const file(reinterpret_cast<char const*>(data), size);
  try {
    auto const config = Vigild::parseConfig(file, "file");
    if (!config.requests.empty() || !config.tunnels.empty()) {
      Testing::run(config);
    }
  } catch (Vigild::ConfigError const& error) {
    Testing::requireWhere(error.what(), file);
  }
  return 0;
}
