// What TX packets and RX sessions have in common.
#pragma once

#include <algorithm>
#include <limits>

#include "engine/BfdPkt.h"
#include "pelix/Headers.h"
#include "tickdu/core/Environment.h"
#include "tickdu/core/TimerQueue.h"

namespace Tickdu {

// The number of marks so far. An entry is stale if it was last set in an earlier epoch.
using Epoch = U64;

struct Entry : TimerQueue::Timer {
  using Timer::Timer;

  ChannelId channel = defaultChannel;
  Epoch epoch = 0;
};

// All that the agent could learn from a packet. It has no padding, and is compared as bytes.
struct Fingerprint {
  bool operator==(Fingerprint const& other) const {
    return std::ranges::equal(Pelix::bytesOf(*this), Pelix::bytesOf(other));
  }

  ChannelId channel;
  U32 ifIndex;
  U32 memberIfIndex;
  Pelix::UdpPort srcPort;
  Pelix::UdpPort dstPort;
  Pelix::IpGenAddr src;
  Pelix::IpGenAddr dst;
  U16 tos;
  Vigil::BfdPkt control;
};

// The least, mean and greatest of some durations, in microseconds.
class Spread {
public:
  void add(Duration duration) {
    auto const sample =
        static_cast<U32>(std::clamp<Duration::rep>(duration.count() / 1000, 0, top));
    least_ = std::min(least_, sample);
    greatest_ = std::max(greatest_, sample);
    sum_ += sample;
    ++count_;
  }

  U32 least() const { return count_ != 0 ? least_ : 0; }
  U32 mean() const { return count_ != 0 ? static_cast<U32>(sum_ / count_) : 0; }
  U32 greatest() const { return greatest_; }

private:
  static constexpr U32 top = std::numeric_limits<U32>::max();

  U32 least_ = top;
  U32 greatest_ = 0;
  U64 sum_ = 0;
  U64 count_ = 0;
};

inline U32 secondsOf(Time time) {
  return static_cast<U32>(time / std::chrono::seconds(1));
}
inline U32 nanosecondsOf(Time time) {
  return static_cast<U32>((time % std::chrono::seconds(1)).count());
}

} // namespace Tickdu
