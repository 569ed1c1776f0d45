// The engine's netlink port in one namespace. The kernel chooses it, so that nobody can hold it
// against us. Any local user can write to it, so each datagram comes with a verdict on its
// sender.
#pragma once

#include <optional>

#include "tickdu/core/Environment.h"
#include "zem/Descriptor.h"

namespace Tickdu {

class ControlSocket {
public:
  // More datagrams than this cannot be waiting: the kernel charges each at least 512 bytes.
  static constexpr std::size_t capacity = 4096;

  struct Datagram {
    Port sender;
    Bytes bytes;
    bool acceptable; // whole, and from root or our own user
  };

  ControlSocket();

  int descriptor() const { return socket_.get(); }
  Port port() const { return port_; }
  std::optional<Datagram> receive(Pelix::MutableBytes buffer);
  Delivery send(Port port, Bytes datagram);

private:
  Zem::Descriptor socket_;
  uid_t user_;
  Port port_ = 0;
};

} // namespace Tickdu
