// The engine's loop: it sleeps until the core's next timer or some input, hands the core all that
// is waiting, and lets it run. `main` owns the only one.
#pragma once

#include <poll.h>

#include "tickdu/Switch.h"

namespace Tickdu {

class Server {
public:
  explicit Server(U64 seed) : engine_(switch_, seed) {}

  void publishTo(PidFile& pidFile) { switch_.publishTo(pidFile); }

  // Until the descriptor is readable.
  void run(Zem::Descriptor const& stop);

private:
  void wait(Zem::Descriptor const& stop);
  Time nextWakeUp(Time now) const;
  void allowForPause(Time now);
  void readSockets();
  void readRequests(Namespace& space, std::size_t limit);
  void readFrames(Time now);
  void readFrames(Namespace& space, Time now, Duration wallClockLead);
  void readPort(Namespace& space, Time now, Duration wallClockLead);
  void receive(std::optional<Arrival> const& arrival, Time stamp, Time now);

  Switch switch_;
  Engine engine_;
  std::vector<pollfd> polled_; // the stop, three for each namespace, and perhaps the rings
  Time expectedAt_{};
  bool paused_ = false;
  Time framesReadAt_{};
  bool framesFlowing_ = false;
  std::vector<U8> buffer_ = std::vector<U8>(256 << 10);
};

} // namespace Tickdu
