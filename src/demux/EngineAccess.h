// The way to the packet engine, at the level of netlink datagrams. The agent uses the system's
// sockets unless its entity manager offers another EngineAccess as a service, as a test does to
// run the engine in the same process.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "pelix/IntfId.h"
#include "pelix/Overlay.h"
#include "zem/Ptr.h"

namespace Vigil {

// One open socket; dropping it closes it. What was sent before still reaches the engine.
class EngineSocket {
public:
  // The sending process as the kernel vouches for it: no process can claim another's.
  struct Credentials {
    U32 pid = 0; // 0 for the kernel
    U32 uid = 0;
  };

  struct Received {
    int error = 0;     // EAGAIN: nothing is queued. ENOBUFS: datagrams were lost.
    size_t length = 0; // Of the whole datagram, even if the buffer was too short for it.
    U32 senderPort = 0;
    std::optional<Credentials> sender; // absent if the kernel did not say
  };

  virtual ~EngineSocket() = default;

  virtual U32 enginePort() const = 0;
  // The process that must have sent what comes from the engine's port, if it is known.
  virtual std::optional<U32> engineProcess() const = 0;
  // 0 if it could not be learned.
  virtual U32 ownPort() const = 0;
  // -1 for a socket that is not the system's.
  virtual int descriptor() const { return -1; }

  // Both return 0 or an errno. A send to the engine waits up to a second for room in its queue,
  // and returns EAGAIN if there is still none; the caller then tries again.
  virtual int send(Pelix::Bytes message) = 0;
  virtual int multicast(Pelix::Bytes message, U32 groups) = 0;

  // Takes one datagram, without waiting.
  virtual Received receive(Pelix::MutableBytes buffer) = 0;

  // Kills an engine that has stopped taking requests, so that whoever supervises it starts another.
  // Returns false for one that is not a process that we know: the kernel's, or a stub.
  virtual bool endEngine() = 0;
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
