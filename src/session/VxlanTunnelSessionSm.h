// An asynchronous session whose control packets travel inside a VXLAN tunnel. It starts when the
// demultiplexer first hands it a tunnel, and takes every address of its frame from that.
#pragma once

#include "session/AsyncSessionSm.h"

namespace Vigil {

class VxlanTunnelSessionSm : public AsyncSessionSm {
  ZEM_MACHINE(VxlanTunnelSessionSm);
  using AsyncSessionSm::AsyncSessionSm;

  // A published tunnel never changes: another one takes its place, from the next frame on. A
  // tunnel also calls off the removal that began when the last one was withdrawn.
  Zem::Ptr<Bfd::VxlanTunnelConfig const> const& vxlanTunnelCfg() const { return vxlanTunnelCfg_; }
  void vxlanTunnelCfgIs(Zem::Ptr<Bfd::VxlanTunnelConfig const> const& config);

  void handleBfdMsg(std::span<U8 const> body, BfdMsgType type) override;
  // The tunnel is gone. What it has programmed says AdminDown for the hold, if there is one, and
  // nothing goes through the tunnel after that.
  void prepareToDie() override;

private:
  void initializePktMgr() override;
  bool updateTxSetPacketHdrs() override;

  void handleVxlanTunnelCfg();
  bool tunnelInUse() const;

  Zem::Ptr<Bfd::VxlanTunnelConfig const> vxlanTunnelCfg_;
  bool withdrawn_ = false;
};

} // namespace Vigil
