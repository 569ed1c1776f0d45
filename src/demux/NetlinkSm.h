// One VRF's channel to the packet engine, open from its construction. It numbers and sends the
// agent's requests in order, reads what the engine sends, books which requests it has answered, and
// hands each message on. The VRF's root owns it.
#pragma once

#include "demux/EngineAccess.h"
#include "engine/BfdMsg.h"
#include "pelix/Netlink.h"
#include "state/Ip.h"
#include "zem/Machine.h"

namespace Vigil {

// Who hears what a channel reads: the demultiplexer.
class EngineListener {
public:
  // Each message of a datagram from the engine, in order, once the channel has booked the answer
  // that it carries.
  virtual void handleMessage(L3::VrfName const& vrf, Pelix::NetlinkMessage const& message) = 0;
  // A datagram from a process that is not the engine was dropped.
  virtual void handleImpostorDatagram(L3::VrfName const& vrf) = 0;
  // Messages were lost to an overflow, and the sync request numbered `seq` now stands behind them.
  virtual void handleResync(L3::VrfName const& vrf, U32 seq) = 0;

protected:
  ~EngineListener() = default;
};

class NetlinkSm : public Zem::Machine {
  ZEM_MACHINE(NetlinkSm);

  // A VRF other than the default one must have a local status.
  NetlinkSm(L3::VrfName const& vrfName,
            Zem::Ptr<Ip::AllVrfStatusLocal const> const& allVrfStatusLocal,
            EngineAccess& engineAccess, EngineListener* listener);

  L3::VrfName const& vrfName() const { return vrfName_; }
  U32 netlinkPid() const { return netlinkPid_; }
  int netlinkFd() const { return socket_->descriptor(); }
  U64 debugSyncPacketCount() const { return debugSyncPacketCount_; }

  // Stamps the message in place. Returns when the engine's queue has taken it; any other failure
  // drops it. An engine that takes nothing for three seconds is ended, and nothing more is sent to
  // it.
  void sendBfdNetlinkMessage(nlmsghdr* message);

  // Returns the sequence number that the engine's answer will carry.
  U32 sendSync(bool mark, bool sweep);

  // The engine answers the requests in order, and queues the answer behind whatever it reported
  // before. So what is read after the answer to a request came in after the engine had it.
  U32 nextSeq() const { return seq_; }
  bool answered(U32 seq) const { return static_cast<std::int32_t>(answered_ - seq) >= 0; }

  // To those who listen on the multicast groups, unstamped. Returns 0 or an errno.
  int sendNotice(nlmsghdr const* message, U32 groups);

  // Closes the socket. The channel may not be used afterwards.
  void handleDelete();

private:
  void handleReadableCount();
  // Returns 0 or the errno of the read.
  int readDatagram();
  void recoverFromOverflow();
  // Any local process can write to our port, and bind the engine's once that is free: only the
  // engine's own process, run by root or by our user, speaks for it.
  bool isFromEngine(EngineSocket::Received const& received) const;
  void bookAnswer(Pelix::NetlinkMessage const& message);
  int sendPatiently(Pelix::Bytes message);

  L3::VrfName const vrfName_;
  EngineListener* const listener_;
  std::unique_ptr<EngineSocket> socket_;
  U32 const netlinkPid_;
  U32 const pid_;
  U32 seq_ = 1;
  U32 answered_ = 0;
  U32 readableCount_ = 0;
  bool engineEnded_ = false;
  U64 debugSyncPacketCount_ = 0;
};

Zem::Ptr<NetlinkSm> netlinkSmFactory(L3::VrfName const& vrfName,
                                     Zem::Ptr<Ip::AllVrfStatusLocal const> const& allVrfStatusLocal,
                                     EngineAccess& engineAccess, EngineListener* listener);

} // namespace Vigil
