// The way to the packet engine, at the level of netlink datagrams. The agent uses the system's
// sockets unless its entity manager offers another EngineAccess as a service, as a test does to
// run the engine in the same process.
#pragma once

#include <functional>
#include <memory>

#include "pelix/IntfId.h"
#include "pelix/Overlay.h"
#include "zem/Ptr.h"

namespace Vigil {

// One open socket; dropping it closes it. What was sent before still reaches the engine.
class EngineSocket {
public:
  struct Received {
    int error = 0;     // EAGAIN: nothing is queued. ENOBUFS: datagrams were lost.
    size_t length = 0; // Of the whole datagram, even if the buffer was too short for it.
    U32 senderPort = 0;
  };

  virtual ~EngineSocket() = default;

  virtual U32 enginePort() const = 0;
  // 0 if it could not be learned.
  virtual U32 ownPort() const = 0;
  // -1 for a socket that is not the system's.
  virtual int descriptor() const { return -1; }

  // Both return 0 or an errno. A send to the engine waits a while for room in its queue, and
  // returns EAGAIN if there is still none; the caller then tries again.
  virtual int send(Pelix::Bytes message) = 0;
  virtual int multicast(Pelix::Bytes message, U32 groups) = 0;

  // Takes one datagram, without waiting.
  virtual Received receive(Pelix::MutableBytes buffer) = 0;
};

class EngineAccess : public Zem::PtrInterface {
public:
  // Never null. `onReadable` runs from the activity loop, never inside a send, once for each
  // datagram that waits; timers that it arms for now fire before it runs again. It may drop the
  // socket.
  virtual std::unique_ptr<EngineSocket> open(Pelix::NamespaceName const& netNs,
                                             std::function<void()> onReadable) = 0;
};

// Takes the kernel engine, else the stub that NETLINKPID names, else the running tickdu, else one
// that it launches.
Zem::Ptr<EngineAccess> systemEngineAccess();

} // namespace Vigil
