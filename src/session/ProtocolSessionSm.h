// The base of the sessions that have a protocol state in their peer status. It runs no protocol:
// it follows the state that others write, and derives from it the operator's log, the status that
// clients read, and the administrative shutdown.
#pragma once

#include "session/SessionSm.h"
#include "tumo/TimerWheel.h"
#include "zem/Watcher.h"

namespace Vigil {

class ProtocolSessionSm : public SessionSm {
  ZEM_MACHINE(ProtocolSessionSm);

  ProtocolSessionSm(Inputs const& inputs, Zem::Ptr<Tumo::TimerWheel const> const& timerWheel);

  Zem::Ptr<Tumo::TimerWheel const> const& timerWheel() const { return timerWheel_; }

protected:
  virtual void handleStatusChange(Bfd::OperState prevStatus, Bfd::OperState status);
  virtual void handleClientStatus();

  // Also publishes the address as localIp; a member link does so for its LAG too.
  Pelix::IpGenAddr doGetAndSaveSessionSrcIp();
  // Whether the address is the peer's own. Logs once for as long as that lasts.
  bool isIpConflict(Pelix::IpGenAddr const& srcIp);

private:
  ZEM_WATCHER(ZemLocalPeerStatus, Bfd::PeerStatus);

  void handleStatusInitialized();
  void bfdStatusIs(Bfd::OperState status);
  void handleAdminDownSending();
  void handleRxDstUdpMismatch();

  std::optional<Bfd::Peer> lagPeer() const;
  Zem::Ptr<ProtocolSessionSm> ipConflictReporter();

  Zem::Ptr<Tumo::TimerWheel const> const timerWheel_;
  ZemLocalPeerStatus localPeerStatus_;
  Bfd::OperState bfdStatus_;
  bool ipConflictLogged_ = false;
};

Zem::Ptr<ProtocolSessionSm>
protocolSessionSmFactory(SessionSm::Inputs const& inputs,
                         Zem::Ptr<Tumo::TimerWheel const> const& timerWheel);

} // namespace Vigil
