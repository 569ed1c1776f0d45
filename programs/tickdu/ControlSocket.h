// One socket of the engine link: ours of a pair of netlink sockets that are connected to each
// other, which an agent or the host has handed over. The kernel refuses a datagram from any other
// port, but a peer's port is free for anyone to bind once it has gone, so each datagram still
// comes with a verdict on its sender.
#pragma once

#include <optional>

#include "tickdu/Door.h"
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

  explicit ControlSocket(Door::Visitor visitor);

  int descriptor() const { return socket_.get(); }
  // Hung up once the peer has gone.
  int lifeline() const { return lifeline_.get(); }
  // The peer's.
  Port port() const { return port_; }
  std::optional<Datagram> receive(Pelix::MutableBytes buffer);
  Delivery send(Bytes datagram);

private:
  Zem::Descriptor socket_;
  Zem::Descriptor lifeline_;
  uid_t user_;
  Port port_ = 0;
};

} // namespace Tickdu
