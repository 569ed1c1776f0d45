// One VRF's channel to the packet engine, open from its construction. It numbers and sends the
// agent's requests in order, and calls the demultiplexer when the engine has sent something. The
// VRF's root owns it.
#pragma once

#include "demux/EngineAccess.h"
#include "engine/BfdMsg.h"
#include "state/Ip.h"
#include "zem/Machine.h"

namespace Vigil {

class SessionDemuxSm;

class NetlinkSm : public Zem::Machine {
  ZEM_MACHINE(NetlinkSm);

  // A VRF other than the default one must have a local status.
  NetlinkSm(L3::VrfName const& vrfName,
            Zem::Ptr<Ip::AllVrfStatusLocal const> const& allVrfStatusLocal,
            SessionDemuxSm* sessionDemuxSm);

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
  void answeredIs(U32 seq) { answered_ = seq; }
  bool answered(U32 seq) const { return static_cast<std::int32_t>(answered_ - seq) >= 0; }

  // To those who listen on the multicast groups, unstamped. Returns 0 or an errno.
  int sendNotice(nlmsghdr const* message, U32 groups);

  EngineSocket::Received receive(Pelix::MutableBytes buffer) { return socket_->receive(buffer); }
  // Any local process can write to our port, and bind the engine's once that is free: only the
  // engine's own process, run by root or by our user, speaks for it.
  bool isFromEngine(EngineSocket::Received const& received) const;

  // Closes the socket. The channel may not be used afterwards.
  void handleDelete();

private:
  void handleReadableCount();
  int sendPatiently(Pelix::Bytes message);

  L3::VrfName const vrfName_;
  SessionDemuxSm* const sessionDemuxSm_;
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
                                     SessionDemuxSm* sessionDemuxSm);

} // namespace Vigil
