// Stands in for the demultiplexer: it holds the entities that sessions read, owns the sessions, and
// records what they ask of it.
#pragma once

#include <functional>
#include <set>
#include <vector>

#include "session/SessionSm.h"
#include "state/BfdMirror.h"
#include "tumo/TimerWheel.h"

namespace Testing {

// One request to the engine, as its channel took it.
struct EngineRequest {
  L3::VrfName vrf;
  U16 type;
  std::vector<U8> payload;

  template <class Body> Body const& body() const { return *Vigil::bodyOf<Body>(payload); }
  U32 disc() const { return body<Vigil::BfdMsgSync>().header(); }

  // Of a TX set packet.
  Vigil::BfdMsgTxSetPacket const& tx() const { return body<Vigil::BfdMsgTxSetPacket>(); }
  Pelix::Bytes frame() const { return Vigil::trailerOf(tx()); }
  template <class Header> Header const& at(size_t offset) const {
    return *Pelix::overlay<Header>(frame(), offset);
  }
  Vigil::BfdPkt const& pkt() const { return at<Vigil::BfdPkt>(tx().latchOffset()); }

  std::string name() const {
    bool const oob = disc() == Vigil::oobDiscriminator;
    switch (type) {
    case Vigil::BfdMsgTxSetPacket::nlType:
      return oob ? "oobSet" : "txSet";
    case Vigil::BfdMsgTxDeletePacket::nlType:
      return oob ? "oobDelete" : "txDelete";
    case Vigil::BfdMsgRxSetSession::nlType:
      return "rxSet";
    case Vigil::BfdMsgRxDeleteSession::nlType:
      return "rxDelete";
    case Vigil::BfdMsgGetStats::nlType:
      return "getStats";
    default:
      return std::to_string(type);
    }
  }
};

class FakeDemux : public Vigil::SessionDemux {
public:
  virtual ~FakeDemux() = default;

  void sendBfdNetlinkMessage(L3::VrfName const& vrf, nlmsghdr* msg) override {
    requests.push_back(requestOf(vrf, msg));
    if (engine) {
      engine(vrf, *msg);
    }
  }
  std::optional<int> sendFailureNotice(L3::VrfName const& vrf, nlmsghdr const* msg) override {
    notices.push_back(requestOf(vrf, msg));
    return 0;
  }
  U32 nextRequest(L3::VrfName const&) const override { return U32(requests.size()); }
  bool answered(L3::VrfName const&, U32) const override { return true; }
  bool ssoReconcile() const override { return reconciling; }
  std::optional<Zem::Seconds> sentSince(Bfd::BfdDiscriminator) const override {
    return std::nullopt;
  }
  Zem::Seconds heardAt() const override { return Zem::now(); }

  Zem::Ptr<Vigil::SessionSm> sessionSm(Bfd::BfdDiscriminator disc) const override {
    return sessions.get(disc);
  }
  void handleGracefulDeletion(Bfd::Peer const&, Bfd::BfdDiscriminator disc) override {
    remove(disc);
  }
  Zem::Ptr<Bfd::HistoryEntry> reserveHistoryEntry(Bfd::Peer const& peer, Bfd::BfdDiscriminator disc,
                                                  bool rxActive) override {
    auto const entry = statusPeer_->peerHistoryIs(statusPeer_->peerHistory().size());
    entry->peerSnapshotIs({.peer = peer, .disc = disc, .rxDone = !rxActive});
    return entry;
  }

  Pelix::IntfId lagIntfIdForIntfId(Pelix::IntfId intf) const override { return lagOf.get(intf); }
  Pelix::EthAddr peerEthAddrForPeer(Bfd::Peer const&) const override { return neighborMac; }
  Pelix::EthAddr peerEthAddrForLag(Bfd::Peer const&) const override { return neighborMac; }
  void doAddToArpWaiter(Bfd::Peer const&, Bfd::BfdDiscriminator disc) override {
    arpWaiters.insert(disc);
  }
  void doAddToNeighborUsers(Bfd::Peer const&, Bfd::BfdDiscriminator) override {}

  void handleRouteForAddr(Bfd::Peer const&, bool) override {}

  Zem::Ptr<Vigil::RandomSource> randomSource() const override { return random_; }
  Zem::Ptr<Bfd::StatusPeer> statusPeer() const override { return statusPeer_; }
  Zem::Ptr<Vigil::GlobalDiscriminatorStore> globalDiscriminatorStore() const override {
    return store_;
  }
  Zem::Ptr<Bfd::ConfigGlobal const> configGlobal() const override { return global; }
  Zem::Ptr<Bfd::ConfigIntf const> configIntf() const override { return intfConfigs; }
  Zem::Ptr<Ip::Config const> ipConfig() const override { return ipConfigs; }
  Zem::Ptr<Ip::Status const> ipStatus() const override { return ipStatuses; }
  Zem::Ptr<Ip6::Config const> ip6Config() const override { return ip6Configs; }
  Zem::Ptr<Ip6::Status const> ip6Status() const override { return ip6Statuses; }
  Zem::Ptr<Interface::AllIntfStatusDir const> allIntfStatusDir() const override { return intfs; }
  Zem::Ptr<Interface::EthIntfStatusDir const> ethIntfStatusDir() const override { return ethIntfs; }

  void remove(Bfd::BfdDiscriminator disc) {
    if (auto const session = sessions.take(disc)) {
      (*session)->hasNotificationActiveIs(false);
    }
  }

  Zem::Ptr<Tumo::TimerWheel> const wheel = Zem::make<Tumo::TimerWheel>(10, 1024);
  Zem::Ptr<Bfd::KernelMirrorMsg> const mirror = Zem::make<Bfd::KernelMirrorMsg>();
  Zem::Ptr<Bfd::ConfigGlobal> const global = Zem::make<Bfd::ConfigGlobal>();
  Zem::Ptr<Bfd::ConfigIntf> const intfConfigs = Zem::make<Bfd::ConfigIntf>();
  Zem::Ptr<Ip::Config> const ipConfigs = Zem::make<Ip::Config>();
  Zem::Ptr<Ip::Status> const ipStatuses = Zem::make<Ip::Status>();
  Zem::Ptr<Ip6::Config> const ip6Configs = Zem::make<Ip6::Config>();
  Zem::Ptr<Ip6::Status> const ip6Statuses = Zem::make<Ip6::Status>();
  Zem::Ptr<Interface::AllIntfStatusDir> const intfs = Zem::make<Interface::AllIntfStatusDir>();
  Zem::Ptr<Interface::EthIntfStatusDir> const ethIntfs = Zem::make<Interface::EthIntfStatusDir>();

  Zem::HashMap<Pelix::IntfId, Pelix::IntfId> lagOf;
  Pelix::EthAddr neighborMac;
  bool reconciling = false;

  std::vector<EngineRequest> requests;
  // Whatever stands behind the channel, if anything: it is handed each request as it is sent.
  std::function<void(L3::VrfName const&, nlmsghdr const&)> engine;
  std::vector<EngineRequest> notices;
  std::set<Bfd::BfdDiscriminator> arpWaiters;
  Zem::HashMap<Bfd::BfdDiscriminator, Zem::Ptr<Vigil::SessionSm>> sessions;

private:
  struct CountingRandom final : Vigil::RandomSource {
    U32 randomU32() override { return ++last; }
    U32 last = 5000;
  };

  static EngineRequest requestOf(L3::VrfName const& vrf, nlmsghdr const* msg) {
    auto const* bytes = reinterpret_cast<U8 const*>(msg);
    return {vrf, msg->nlmsg_type, {bytes + sizeof *msg, bytes + msg->nlmsg_len}};
  }

  Zem::Ptr<Vigil::RandomSource> const random_ = Zem::make<CountingRandom>();
  Zem::Ptr<Bfd::StatusPeer> const statusPeer_ = Zem::make<Bfd::StatusPeer>();
  Zem::Ptr<Vigil::GlobalDiscriminatorStore> const store_ = Vigil::globalDiscriminatorStoreFactory();
};

} // namespace Testing
