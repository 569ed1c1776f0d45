// Whether the engine keeps its schedule. An engine whose core is full sends late and loses frames
// that it should have read, and its sessions then fail at the neighbours or here although every
// link is sound. The operator must be told, so as not to blame the network.
#pragma once

#include <optional>

#include "tickdu/core/Environment.h"

namespace Tickdu {

class ScheduleWatch {
public:
  // A send is late when it leaves more than this share of its interval after it was due.
  static constexpr int lateShareDivisor = 4;
  // The share of a window's sends that may be late before the engine counts as overloaded.
  static constexpr int latePerMille = 10;
  static constexpr Duration window = std::chrono::seconds(1);
  static constexpr Duration quiet = std::chrono::seconds(10); // between two verdicts

  struct Figures {
    U64 sent = 0;
    U64 late = 0;
    U64 overruns = 0; // receive rings found full
  };

  // Takes the totals so far. Once a window has passed, gives what happened in it if the engine
  // did not keep its schedule, and no more often than once in `quiet`.
  std::optional<Figures> check(Figures const& totals, Time now) {
    if (now < windowStart_ + window) {
      return std::nullopt;
    }
    Figures const during{totals.sent - atStart_.sent, totals.late - atStart_.late,
                         totals.overruns - atStart_.overruns};
    atStart_ = totals;
    windowStart_ = now;
    bool const overloaded = during.overruns != 0 || during.late * 1000 > during.sent * latePerMille;
    if (!overloaded || (reported_ && now < lastReport_ + quiet)) {
      return std::nullopt;
    }
    reported_ = true;
    lastReport_ = now;
    return during;
  }

private:
  Figures atStart_;
  Time windowStart_{};
  Time lastReport_{};
  bool reported_ = false;
};

} // namespace Tickdu
