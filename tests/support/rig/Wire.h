// A cable between two switches. A fault in it leaves the carrier up: finding it is BFD's job. The
// rig owns it.
#pragma once

#include <map>
#include <random>

#include "support/rig/Frame.h"

namespace Testing {

class Switch;

class Wire {
public:
  struct Faults {
    bool cut = false;
    double loss = 0; // probabilities, per frame
    double duplication = 0;
    Zem::Nanoseconds delay{};
    Zem::Nanoseconds jitter{}; // up to this much more, which may reorder
    std::function<bool(Frame const&)> drops;
  };

  Wire(Switch& left, Switch& right, std::string device, U64 seed);

  void cut() { toRight.cut = toLeft.cut = true; }
  void mend() { toRight = toLeft = {}; }

  Switch& farEnd(Switch const& near) const { return &near == &left_ ? right_ : left_; }
  void carry(Switch const& from, Frame const& frame);

  Faults toRight;
  Faults toLeft;

private:
  bool happens(double probability);
  void deliver();
  void awaitNextArrival();

  Switch& left_;
  Switch& right_;
  std::string const device_;
  std::mt19937_64 random_;
  std::multimap<Zem::Nanoseconds, std::pair<Switch*, Frame>> inFlight_;
  Zem::Timer arrival_{[this] { deliver(); }};
};

} // namespace Testing
