// The BFD frames of all links of one namespace, in a ring shared with the kernel: reading them
// takes no system call, and each has the time of its arrival. The ring sees a frame on its port,
// before any bridge or bond, and so also while the aggregate is down.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "tickdu/core/Environment.h"
#include "zem/Descriptor.h"

namespace Tickdu {

class ReceiveRing {
public:
  struct Frame {
    Bytes bytes;
    U32 ifIndex;
    bool forThisLink; // to the link's own MAC address
    bool checksumOffloaded;
    Time wallClock;
  };

  // A power of two, at least 256. Each slot has 256 bytes.
  explicit ReceiveRing(std::size_t slots);

  int descriptor() const { return socket_.get(); }
  std::size_t slots() const { return slots_; }

  // The oldest frame, which lasts until it is released.
  std::optional<Frame> take();
  void release();

  // When nothing can be taken: whether frames wait behind one that a processor has yet to finish.
  bool blocked() const;

  // Makes a link that is not promiscuous accept a multicast address.
  void join(U32 ifIndex, Pelix::EthAddr const& group);

private:
  struct Unmap {
    void operator()(U8* memory) const;
    std::size_t size;
  };

  U8* slot(std::size_t ahead = 0) const;
  Bytes readOversized();

  Zem::Descriptor socket_;
  std::size_t slots_;
  std::unique_ptr<U8, Unmap> memory_;
  std::size_t next_ = 0;
  std::vector<U8> oversized_;
};

} // namespace Tickdu
