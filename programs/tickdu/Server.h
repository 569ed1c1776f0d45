// The engine's loop: it sleeps until the core's next timer or some input, hands the core all that
// is waiting, and lets it run. `main` owns the only one.
#pragma once

#include <poll.h>

#include "tickdu/Switch.h"

namespace Tickdu {

class Server {
public:
  explicit Server(U64 seed) : engine_(switch_, seed) {}

  // Until the descriptor is readable.
  void run(Zem::Descriptor const& stop);

private:
  void wait(Zem::Descriptor const& stop);
  Time nextWakeUp(Time now) const;
  void allowForPause(Time now);
  void readSockets();
  void readRequests(Namespace& space, ControlSocket& control, std::size_t limit);
  void readFrames(Time now);
  void readFrames(Namespace& space, Time now, Duration wallClockLead);
  void readPort(Namespace& space, Time now, Duration wallClockLead);
  void receive(std::optional<Arrival> const& arrival, Time stamp, Time now);

  Door door_;
  Switch switch_;
  Engine engine_;
  // The stop, the door, two for each namespace and two for each of its controls, and perhaps the
  // rings.
  std::vector<pollfd> polled_;
  Time expectedAt_{};
  bool paused_ = false;
  Time framesReadAt_{};
  bool framesFlowing_ = false;
  std::vector<U8> buffer_ = std::vector<U8>(256 << 10);
};

} // namespace Tickdu
