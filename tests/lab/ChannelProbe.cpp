// Opens a socket to the packet engine as the agent does, asks for a sync, and prints the port that
// answers, with the process that the kernel says sent the answer. The host always starts an engine
// first, so only this reaches the agent's own launch.
#include <fmt/core.h>

#include <array>
#include <string>

#include "demux/EngineAccess.h"
#include "engine/BfdMsg.h"
#include "zem/Activity.h"

int main() {
  Zem::ActivityManager loop;
  auto const socket =
      Vigil::systemEngineAccess()->open(Pelix::NamespaceName::defaultNamespace(), [] {});
  Vigil::BfdMessage<Vigil::BfdMsgChannelSync> const request;
  if (socket->send({reinterpret_cast<U8 const*>(&request), sizeof request}) != 0) {
    return 1;
  }
  std::array<U8, 256> answer{};
  for (Zem::Seconds const deadline = Zem::now() + 5; Zem::now() < deadline; loop.runOnce(1)) {
    if (auto const received = socket->receive(answer); received.error == 0) {
      fmt::print("answered by {} as process {}\n", received.senderPort,
                 received.sender ? std::to_string(received.sender->pid) : "unknown");
      return 0;
    }
  }
  return 1;
}
