// A rate limit that lets one second's worth through at once.
#pragma once

#include <algorithm>

#include "tickdu/core/Environment.h"

namespace Tickdu {

class TokenBucket {
public:
  explicit TokenBucket(U32 perSecond) : cost_(depth / perSecond) {}

  bool take(Time now) {
    auto const fullAt = std::max(fullAt_, now) + cost_;
    if (fullAt > now + depth) {
      return false;
    }
    fullAt_ = fullAt;
    return true;
  }

private:
  static constexpr Duration depth = std::chrono::seconds(1);

  Duration cost_;
  Time fullAt_{};
};

} // namespace Tickdu
