// Two switches with a session of every kind between them, and a recording of all that the left one
// heard and said in a life with a failure and a restart. Every such network draws the same
// discriminators, so what was recorded in one makes sense in the next.
#pragma once

#include "fuzz/Input.h"
#include "support/Rig.h"

namespace Testing {

class Network final : public TwoSwitches {
public:
  // Configured, but not started. It aborts at its end if a handler threw.
  Network();
  ~Network() override;

  void establish();

  using TwoSwitches::left;
  using TwoSwitches::right;
  std::vector<Wire*> wires;

private:
  void TestBody() override {}
};

struct Recording {
  struct Received {
    std::string netns;
    U32 ifIndex = 0;
    U32 memberIfIndex = 0;
    Octets frame;
  };
  using Rows = std::map<std::string, std::string>;
  using Store = std::map<std::string, Rows>;
  using ByType = std::map<U16, EngineMessages>;

  // The first call runs a network, so no other may exist then.
  static Recording const& get();

  // With every session Up.
  EngineMessages engineEntries;
  Store store;

  std::vector<Received> frames;
  ByType requests;
  ByType reports;
};

// Aborts with what the handlers threw, if any did.
void requireNothingThrown(LogCapture const& log);
// Replaces what the tables of `stored` hold with the rows of `store`.
void restore(StoredRows& stored, Recording::Store const& store);
// Aborts unless the host could read back every row that `stored` holds other than as in `read`: it
// sets aside a store with one that it cannot, and no agent would resume from the rest.
void requireReadable(StoredRows const& stored, Recording::Store const& read);

// One that the recorded engine sent: half of the time a received packet's change.
EngineMessage const& someReport(Input& input, Recording const& recording);
// The agent asserts that its engine speaks the protocol: this datagram has a message of a type that
// the engine does not send, or a failure of one of the echo sessions of `agent`, which the engine
// leaves to the agent to detect.
bool isEngineFault(Octets const& datagram, Recording const& recording, Switch const& agent);

} // namespace Testing
