// The engine's messages straight into the agent's receive path, with its sessions of every kind
// standing as the recorded switch stored them: its reports of packets, failures, counters and the
// ends of synchronisations, damaged. The agent starts once and nothing around it changes, where the
// messages fuzzer also restarts it, switches it over and changes its configuration, so an input
// costs one start and the messages themselves.
#include "fuzz/Input.h"
#include "fuzz/Network.h"

namespace Testing {
namespace {

class Receive {
public:
  explicit Receive(Input& input) : input_(input) {
    restore(left_.supervisor().store, recording_.store);
    // Then the synchronisation at its start stays open, and the reports meet sessions that wait
    // for the engine to confirm what they resumed.
    left_.engine().dropRequests = input_.oneIn(4);
    left_.start();
    network_.clock.settle();
    while (!input_.exhausted()) {
      switch (input_.below(16)) {
      case 0:
        network_.clock.advance(input_.pause() / 4);
        break;
      case 1:
        left_.engine().overflow(someReport(input_, recording_).netns);
        network_.clock.settle();
        break;
      default:
        receive();
      }
    }
  }

private:
  void receive() {
    EngineMessage const& original = someReport(input_, recording_);
    EngineMessage const& other = someReport(input_, recording_);
    Octets datagram = input_.damaged(original.bytes, other.bytes);
    if (!isEngineFault(datagram, recording_, left_)) {
      left_.engine().inject((input_.oneIn(8) ? other : original).netns, std::move(datagram));
      network_.clock.settle();
    }
  }

  Input& input_;
  Recording const& recording_ = Recording::get();
  Network network_;
  Switch& left_ = network_.left;
};

} // namespace
} // namespace Testing

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  Testing::Input input(data, size);
  Testing::Receive{input};
  return 0;
}
