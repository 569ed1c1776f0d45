// The echo function (RFC 5880 6.4) beside one asynchronous session, whose peer status it shares.
// It has the engine send a frame that the neighbour's forwarding plane turns straight back, and
// time the returns once the first has come. The demultiplexer owns it, under a discriminator of its
// own, while the peer has echo on.
#pragma once

#include <optional>

#include "engine/ReceivedPacket.h"
#include "session/ProtocolSessionSm.h"
#include "state/BfdMirror.h"

namespace Vigil {

class EchoSessionSm final : public ProtocolSessionSm {
  ZEM_MACHINE(EchoSessionSm);

  EchoSessionSm(Inputs const& inputs, Zem::Ptr<Tumo::TimerWheel const> const& timerWheel);

  void handleBfdMsg(std::span<U8 const> body, BfdMsgType msgType) override;
  void sendNetlinkMsg(BfdMsgType msgType) override;
  void prepareToDie() override;
  void ifIndexIs(U32 ifIndex) override;

  // Programs the echo if everything that it needs is there, and removes it if not.
  void maybeSetSession();
  // Sends the frame again, to and from the MAC addresses that the tables give now.
  void readdressFrame();

  // The latest source ports that the hunt gave up, each with the link on which its echo came back,
  // or 0.
  Zem::HashMap<U16, U32> const& oldSrcUdpPorts() const { return oldSrcUdpPorts_; }

private:
  ZEM_WATCHER(ZemEchoPeerStatus, Bfd::PeerStatus);

  // Programming the engine: EchoSessionSm.cpp
  void handleInitialized();
  void finishSync() override;
  // The parent session logs the changes of the state that we share.
  void handleStatusChange(Bfd::OperState, Bfd::OperState) override {}
  void initializePktMgr();
  void handleIfIndex();
  void handleState();
  void handleLocalIp();
  void handleDetectMult();
  void handleComputeEchoTxRxInterval();
  void updateEchoTxRxInterval();
  void handleEchoActive();
  void handleRxSetSession(tickd_msg_rx_set_session const& report);
  void cleanupSession();
  Bfd::TxSetPacketEntry txEntry() const;
  Bfd::RxSetSessionEntry rxEntry() const;
  bool updateTxSetPacketHdrs();
  Pelix::EthAddr neighbourMac() const override;
  void waitForNeighbour();
  void sendTxSetPacket();
  void sendTxDeletePacket();
  void sendRxSetSession();
  void sendRxDeleteSession();

  // Returned echoes and the source-port hunt: EchoPortHunt.cpp
  void handleRxPacketChange(tickd_msg_rx_packet_change const& report);
  bool isOwnEcho(std::optional<ReceivedPacket> const& packet) const;
  bool returnsSteadily();
  Zem::Seconds echoHoldOff() const;
  void echoArmedIs(bool armed);
  void handleEchoFailure();
  void forgetReturns() { lastReturn_ = -Zem::endOfTime; }
  void handleMemberEcho(U32 link);
  void tryNextPort(U32 link);
  void setUdpSrcPort(U32 ifindex);
  void armSafetyTimer();
  void updateSafetyTimer();
  void rememberAbandoned(Pelix::UdpPort port, U32 ifindex);
  void handleSphSafetyTimer();
  void handleEchoSphOn();

  Bfd::BfdDiscriminator echoDisc() const { return disc(); }
  Pelix::UdpPort srcUdpPort() const { return peerStatus()->echoSrcUdpPort(); }

  Zem::Ptr<BfdPacketsManager> pktMgr_;
  ZemEchoPeerStatus echoPeerStatus_{this, peerStatus()};
  Zem::Timer sphSafetyTimer_{this, timerWheel(), [this] { handleSphSafetyTimer(); }};
  Zem::HashMap<U16, U32> oldSrcUdpPorts_;
  std::int16_t sphCount_ = 0; // The TX packets set so far.
  Zem::Seconds lastReturn_ = -Zem::endOfTime;
  Zem::Seconds steadySince_ = 0; // The first return of the run that ends with lastReturn_.
  Zem::Seconds armedSince_ = Zem::endOfTime;
  int echoFailures_ = 0; // not yet forgotten
  bool echoTx_ = false;  // The engine has our TX packet.
};

Zem::Ptr<EchoSessionSm> echoSessionSmFactory(SessionSm::Inputs const& inputs,
                                             Zem::Ptr<Tumo::TimerWheel const> const& timerWheel);

} // namespace Vigil
