// The session of a peer on a LAG that runs BFD on each member link. It sends and receives nothing:
// it lists the member peers that it wants, folds the states of their sessions into its own, and
// passes the LAG's settings and addresses on to them. The demultiplexer owns it.
#pragma once

#include <string_view>
#include <vector>

#include "session/PeerSlots.h"
#include "session/ProtocolSessionSm.h"

namespace Vigil {

class LagSessionSm final : public ProtocolSessionSm {
  ZEM_MACHINE(LagSessionSm);

  static constexpr Zem::Seconds echoConvergenceTimerPeriod = 300;

  struct LagInputs {
    Zem::Ptr<Bfd::BfdLagConfig const> bfdLagConfig;
    Zem::Ptr<Interface::AllEthPhyIntfStatusDir const> ethPhyIntfStatusDir;
    Zem::Ptr<PeerSlots> peerSlots;
    Zem::Ptr<Ip6::Ip6Enable> ip6EnableOverride;
  };

  LagSessionSm(Inputs const& inputs, Zem::Ptr<Tumo::TimerWheel const> const& timerWheel,
               LagInputs const& lagInputs);
  ~LagSessionSm() override;

  void handleBfdMsg(std::span<U8 const> body, BfdMsgType msgType) override;
  void sendNetlinkMsg(BfdMsgType msgType) override;
  void prepareToDie() override;

  // For a configuration that was deleted and made again. Never null.
  void bfdLagConfigIs(Zem::Ptr<Bfd::BfdLagConfig const> const& config);

  // What the members' source address depends on; each is the LAG interface's, or null.
  void ipIntfStatusIs(Zem::Ptr<Ip::IpIntfStatus const> const& status) override;
  void ip6IntfStatusIs(Zem::Ptr<Ip6::IntfStatus const> const& status) override;
  void ipIntfConfigIs(Zem::Ptr<Ip::IpIntfConfig const> const& config);
  void ip6IntfConfigIs(Zem::Ptr<Ip6::IntfConfig const> const& config);
  void neighborAddrIntfConfigIs(Zem::Ptr<Bfd::NeighborAddrIntfConfig const> const& config);
  void intfStatusIs(Zem::Ptr<Interface::IntfStatus const> const& status);

private:
  using Members = std::vector<Zem::Ptr<Bfd::PeerStatus>>;

  ZEM_WATCHER(ZemBfdLagConfig, Bfd::BfdLagConfig const);
  ZEM_WATCHER(ZemAggrPeerStatus, Bfd::PeerStatus);
  ZEM_WATCHER(ZemMemberSlot, PeerSlots::Slot const);
  // A member's peer status: each handler traces the member and runs the LAG's fold.
  class ZemMicroBfdPeerStatus final : public Zem::Watcher<Self, Bfd::PeerStatus> {
  public:
    using Watcher::Watcher;
    void handlePeerStatus();
    void handleMemberClientStatus();
    void handleModeMismatch();
    void handleEchoActive();

  private:
    void react(Change const& change) override;
  };
  ZEM_WATCHER(ZemConfigGlobal, Bfd::ConfigGlobal const);
  ZEM_WATCHER(ZemIpIntfStatusLocal, Ip::IpIntfStatus const);
  ZEM_WATCHER(ZemIp6IntfStatusLocal, Ip6::IntfStatus const);
  ZEM_WATCHER(ZemIpIntfConfigLocal, Ip::IpIntfConfig const);
  ZEM_WATCHER(ZemIp6IntfConfigLocal, Ip6::IntfConfig const);
  ZEM_WATCHER(ZemNeighborAddrConfigLocal, Bfd::NeighborAddrIntfConfig const);
  ZEM_WATCHER(ZemIntfStatusLocal, Interface::IntfStatus const);

  // Members: LagSessionSm.cpp
  void handleInitialized();
  void handleDeletion();
  void handleBfdReqChange();
  void handleBfdReqChange(Pelix::IntfId const& intf);
  void handlePeer(Bfd::Peer const& member);
  void watchMember(Zem::Ptr<Bfd::PeerStatus> const& member);
  bool isRfc7130() const;
  bool isLagBfdReqPort(Pelix::IntfId intf) const { return bfdLagConfig_->bfdReqPort(intf); }
  bool isLagMemberPort(Pelix::IntfId intf) const { return bfdLagConfig_->memberPort(intf); }
  // The requested members that have a status, and those of them whose port is now in the LAG.
  Members requestedMembers() const;
  Members activeMembers() const;

  // State: LagAggregation.cpp
  void handleMicroBfdStatusChange();
  void goDown(Members const& members);
  void handleClientStatus() override;
  void doHandleMicroBfdModeMismatch();
  void sendSessionFailure();

  // Intervals and echo: LagEcho.cpp
  void handleIntervalTimeChange();
  void handleIntervalTimeChange(Bfd::PeerStatus& member);
  void handleEchoOn();
  void updateEchoConvergenceTimer();
  void handleEchoActive(Bfd::Peer const& member);
  void handleMicroBfdEchoActive();
  void handleAggrEchoActive();
  void handleEchoConvergenceTimer();
  void rearmEchoSph(Bfd::PeerStatus& member);
  void rearmAllEchoSph();

  // Addresses: LagAddresses.cpp
  void watchAddressConfig();
  void handleIpv4();
  void handleIpv6();
  void handleConfigIpv4();
  void handleConfigIpv6();
  void handleConfigIp();
  void followAddress(bool familyFits, bool configured, std::string_view ignoring);
  void followConfiguredAddress();
  void doHandleIpChange();
  // A member sends from the LAG interface's address, and learns of it only from us.
  void passAddressOn(Bfd::PeerStatus const& member);
  void handleIp6Enable(bool enable);
  bool sharesIp6Enable() const;

  Zem::Ptr<Interface::AllEthPhyIntfStatusDir const> const ethPhyIntfStatusDir_;
  Zem::Ptr<PeerSlots> const peerSlots_;
  Zem::Ptr<Ip6::Ip6Enable> const ip6EnableOverride_;

  ZemBfdLagConfig bfdLagConfig_;
  ZemAggrPeerStatus aggrPeerStatus_{this, peerStatus()};
  Zem::Watchers<Bfd::Peer, ZemMemberSlot> memberSlot_;
  Zem::Watchers<Bfd::Peer, ZemMicroBfdPeerStatus> microBfdPeerStatus_;
  ZemConfigGlobal configGlobal_{this};
  ZemIpIntfStatusLocal ipIntfStatusLocal_{this};
  ZemIp6IntfStatusLocal ip6IntfStatusLocal_{this};
  ZemIpIntfConfigLocal ipIntfConfigLocal_{this};
  ZemIp6IntfConfigLocal ip6IntfConfigLocal_{this};
  ZemNeighborAddrConfigLocal neighborAddrConfigLocal_{this};
  ZemIntfStatusLocal intfStatusLocal_{this};
  Zem::Timer echoConvergenceTimer_{this, timerWheel(), [this] { handleEchoConvergenceTimer(); }};
};

Zem::Ptr<LagSessionSm> lagSessionSmFactory(SessionSm::Inputs const& inputs,
                                           Zem::Ptr<Tumo::TimerWheel const> const& timerWheel,
                                           LagSessionSm::LagInputs const& lagInputs);

} // namespace Vigil
