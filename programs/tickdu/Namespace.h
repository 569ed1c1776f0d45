// All that the engine holds open in one network namespace. Opening and closing one can block for
// tens of milliseconds, so the server has that done on another thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <set>

#include "pelix/IntfId.h"
#include "tickdu/ControlPort.h"
#include "tickdu/ControlSocket.h"
#include "tickdu/Firewall.h"
#include "tickdu/PortGuard.h"
#include "tickdu/ReceiveRing.h"
#include "tickdu/Sender.h"
#include "tickdu/Topology.h"

namespace Tickdu {

class Namespace {
public:
  // Throws std::system_error.
  static std::unique_ptr<Namespace> open(Pelix::NamespaceName const& name, ChannelId channel);

  // The calling thread is inside the namespace.
  Namespace(Pelix::NamespaceName const& name, ChannelId channel);

  // False once the namespace has been deleted, even if another has taken its name.
  bool stillHasItsName() const;
  ino_t identity() const { return identity_; }

  void followKernel();
  void followFirewall();

  // Each packet is taken from one of the two, the ring or the control port.
  bool portServes(U32 ifIndex) const;
  bool isLeftToPort(ReceiveRing::Frame const& frame) const;

  Pelix::NamespaceName const name;
  ChannelId const channel;
  Port attachedBy = 0;

  std::vector<ControlSocket> controls; // one for each agent's channel and each host
  Topology topology;
  Firewall firewall;
  ReceiveRing ring;
  ControlPort port;
  Sender sender;

private:
  void listenOnBondPorts();

  PortGuard portGuard_;
  ino_t identity_;
  std::set<U32> bondPorts_;
};

} // namespace Tickdu
