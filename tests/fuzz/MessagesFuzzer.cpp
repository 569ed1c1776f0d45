// Messages from the engine into an agent with sessions of every kind: in its steady state, while it
// synchronises, while its sessions end, and as a standby. The agent resumes them from what the
// recorded switch stored, so an input costs one start where a handshake with a neighbour cost two
// and seconds of their packets. The neighbour is the input: its switch is not started, and only
// returns echoes.
#include "fuzz/Input.h"
#include "fuzz/Network.h"

namespace Testing {
namespace {

class Messages {
public:
  explicit Messages(Input& input) : input_(input) {
    restore(left_.supervisor().store, recording_.store);
    left_.start();
    network_.clock.settle();
    while (!input_.exhausted()) {
      input_.oneIn(6) ? disturb() : inject();
    }
    // What it has stored must be fit to resume from. A restart, which also resumes, is one of the
    // disturbances.
    left_.kill();
    requireReadable(left_.supervisor().store, recording_.store);
  }

private:
  EngineMessage const& someReport() { return Testing::someReport(input_, recording_); }

  void inject() {
    EngineMessage const& original = someReport();
    EngineMessage const& other = someReport();
    Octets datagram = input_.damaged(original.bytes, other.bytes);
    Supervisor& target = left_.standby() && input_.oneIn(2) ? *left_.standby() : left_.supervisor();
    std::string const& netns = (input_.oneIn(8) ? other : original).netns;
    if (!isEngineFault(datagram, recording_, left_)) {
      target.engine.inject(netns, std::move(datagram));
      network_.clock.settle();
    }
  }

  void disturb() {
    switch (input_.below(12)) {
    case 0:
      return left_.restart();
    case 1:
      return left_.standby() ? left_.switchOver() : void(left_.addStandby());
    case 2:
      return left_.engine().overflow(someReport().netns);
    case 3:
      return left_.adminDownIs(!left_.config.global.adminDown);
    case 4:
      std::swap(left_.config.requests, withdrawn_);
      return left_.apply();
    case 5: {
      // Named first, as the order of a call's arguments is the compiler's to choose.
      char const* const interface = input_.oneIn(2) ? "eth1" : "po1";
      return left_.echoIs(interface, input_.oneIn(2));
    }
    case 6:
      // What it is told then is all that the agent knows, and a synchronisation stays open.
      left_.engine().dropRequests = !left_.engine().dropRequests;
      return;
    default:
      network_.clock.advance(input_.pause() / 4);
    }
  }

  Input& input_;
  Recording const& recording_ = Recording::get();
  Network network_;
  Switch& left_ = network_.left;
  std::vector<Vigild::Config::Request> withdrawn_;
};

} // namespace
} // namespace Testing

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  Testing::Input input(data, size);
  Testing::Messages{input};
  return 0;
}
