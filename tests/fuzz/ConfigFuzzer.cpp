// The configuration file. It is refused in one line that says where, or else an agent can run it.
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

} // namespace
} // namespace Testing

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  try {
    auto const config = Vigild::parseConfig({reinterpret_cast<char const*>(data), size}, "file");
    if (!config.requests.empty() || !config.tunnels.empty()) {
      Testing::run(config);
    }
  } catch (Vigild::ConfigError const& error) {
    std::string_view const text = error.what();
    ZEM_ASSERT_TEXT(text.starts_with("file:") && text.find('\n') == text.npos, text);
  }
  return 0;
}
