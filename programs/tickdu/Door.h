// The way in for the agent and the host: a socket file that only root and our own user may use.
// Each who comes hands over a netlink socket that is connected to one of theirs, with the end of a
// socket pair that tells us when they have gone (see Pelix::EngineControl::doorPath).
#pragma once

#include <sys/types.h>

#include <optional>

#include "zem/Descriptor.h"

namespace Tickdu {

class Door {
public:
  struct Visitor {
    Zem::Descriptor socket;
    Zem::Descriptor lifeline;
    ino_t netNs;
  };

  // 0 or an errno, on the lifeline: the visitor waits for it.
  static void answer(int lifeline, int error);

  // Throws std::system_error.
  Door();
  ~Door();

  int descriptor() const { return socket_.get(); }

  // The next who waits, if any. One from another user, or with anything but a socket pair's end
  // and a netlink socket of the user-space protocol that is connected, is turned away.
  std::optional<Visitor> admit();

private:
  Zem::Descriptor socket_;
};

} // namespace Tickdu
