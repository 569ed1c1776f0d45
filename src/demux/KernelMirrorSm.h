// On the standby, the stand-in for one session of the active supervisor. It runs no protocol: it
// programs what that session programmed into our own engine, with our own interface index and
// addresses and the detection timer off, so that the engine can speak the moment it is let. A
// tunnel's session frames its packets from the tunnel, which both supervisors are given. The
// demultiplexer owns one for each mirrored discriminator, until it takes over.
#pragma once

#include "session/SessionSm.h"
#include "state/BfdConfig.h"
#include "state/BfdMirror.h"
#include "zem/Watcher.h"

namespace Vigil {

class KernelMirrorSm final : public SessionSm {
  ZEM_MACHINE(KernelMirrorSm);

  explicit KernelMirrorSm(Inputs const& inputs);

  // The setters only store. An entry whose localDisc is 0 stands for none.
  Bfd::TxSetPacketEntry const& tx() const { return tx_; }
  Bfd::RxSetSessionEntry const& rx() const { return rx_; }
  void txIs(Bfd::TxSetPacketEntry const& tx) { tx_ = tx; }
  // When the engine was last handed the packet, which it has sent unchanged since it could.
  std::optional<Zem::Seconds> txSentAt() const { return txSentAt_; }
  void rxIs(Bfd::RxSetSessionEntry const& rx) { rx_ = rx; }
  // A tunnel's session. A withdrawn tunnel still carries what the active side last sent, for its
  // AdminDown hold, so null leaves the last one; the record's deletion ends it.
  void vxlanTunnelCfgIs(Zem::Ptr<Bfd::VxlanTunnelConfig const> const& config);

  void handleBfdMsg(std::span<U8 const> body, BfdMsgType msgType) override;
  void sendNetlinkMsg(BfdMsgType msgType) override;
  void ifIndexIs(U32 ifIndex) override;
  void ipIntfStatusIs(Zem::Ptr<Ip::IpIntfStatus const> const& status) override;
  void ip6IntfStatusIs(Zem::Ptr<Ip6::IntfStatus const> const& status) override;
  // For a member: its port's MAC address, its aggregate, or an entity of the aggregate's interface,
  // may have come, gone or been replaced. The stand-in looks for them afresh and sends what it can.
  void memberInputsChanged();

  // The requests handed to the channel.
  U64 debugTxSetPacketCount() const { return debugTxSetPacketCount_; }
  U64 debugTxDeletePacketCount() const { return debugTxDeletePacketCount_; }
  U64 debugRxSetSessionCount() const { return debugRxSetSessionCount_; }
  U64 debugRxDeleteSessionCount() const { return debugRxDeleteSessionCount_; }

private:
  ZEM_WATCHER(ZemIpIntfStatusLocal, Ip::IpIntfStatus const);
  ZEM_WATCHER(ZemIp6IntfStatusLocal, Ip6::IntfStatus const);
  // A member's source is its aggregate's address, chosen as its LAG session chooses it on the
  // active side, and the active side's record does not change with it: nothing else would tell us
  // that it has come, or changed.
  ZEM_WATCHER(ZemLagIpStatus, Ip::IpIntfStatus const);
  ZEM_WATCHER(ZemLagIp6Status, Ip6::IntfStatus const);
  ZEM_WATCHER(ZemLagIpConfig, Ip::IpIntfConfig const);
  ZEM_WATCHER(ZemLagIp6Config, Ip6::IntfConfig const);
  ZEM_WATCHER(ZemLagIntfStatus, Interface::IntfStatus const);
  ZEM_WATCHER(ZemLagNeighborConfig, Bfd::NeighborAddrIntfConfig const);
  ZEM_WATCHER(ZemConfigGlobal, Bfd::ConfigGlobal const);

  void finishSync() override;
  bool tunnelled() const { return peer().type == Bfd::SessionType::vxlan; }
  void handleIpv4();
  void handleIpv6();

  void watchAggregate();
  void handleAggregateAddress();
  void sendBoth();
  bool canSet(Bfd::BfdDiscriminator storedDisc) const;
  bool updateTxSetPacketHdrs();
  void sendTxSetPacket();
  void sendTxDeletePacket();
  void sendRxSetSession();
  void sendRxDeleteSession();

  ZemIpIntfStatusLocal ipIntfStatusLocal_{this};
  ZemIp6IntfStatusLocal ip6IntfStatusLocal_{this};
  ZemLagIpStatus lagIpStatus_{this};
  ZemLagIp6Status lagIp6Status_{this};
  ZemLagIpConfig lagIpConfig_{this};
  ZemLagIp6Config lagIp6Config_{this};
  ZemLagIntfStatus lagIntfStatus_{this};
  ZemLagNeighborConfig lagNeighborConfig_{this};
  ZemConfigGlobal configGlobal_{this};
  Zem::Ptr<BfdPacketsManager> pktMgr_;
  Zem::Ptr<Bfd::VxlanTunnelConfig const> vxlanTunnelCfg_;
  Bfd::TxSetPacketEntry tx_;
  Bfd::RxSetSessionEntry rx_;
  std::optional<Zem::Seconds> txSentAt_;
  U64 debugTxSetPacketCount_ = 0;
  U64 debugTxDeletePacketCount_ = 0;
  U64 debugRxSetSessionCount_ = 0;
  U64 debugRxDeleteSessionCount_ = 0;
};

Zem::Ptr<KernelMirrorSm> kernelMirrorSmFactory(SessionSm::Inputs const& inputs);

} // namespace Vigil
