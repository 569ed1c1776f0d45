// A LAG session and its member links under the stand-in for the demultiplexer: the members' states,
// its ports coming and going, being requested or not and leaving the LAG, a member's status made
// again, its shutdown, and time. The members' statuses stand in for their sessions, as the
// demultiplexer makes one for each member that the LAG asks for. An input costs one session where
// the messages fuzzer's costs two switches.
#include "fuzz/Network.h"
#include "fuzz/OneSession.h"
#include "session/LagSessionSm.h"

namespace Testing {
namespace {

using Bfd::ClientStatus;
using Pelix::IntfId;

class Lag {
public:
  explicit Lag(Input& input)
      : input_(input), peer_(input.oneIn(2) ? peerAt("2001:db8::2", SessionType::normal, "po1")
                                            : peerAt("10.0.0.2", SessionType::normal, "po1")),
        status_(demux_.statusPeer()->peerStatusIs(peer_, input.oneIn(2)
                                                             ? Bfd::OperSessionType::perLinkLag
                                                             : Bfd::OperSessionType::rfc7130Lag)) {
    for (IntfId const port : ports_) {
      localPorts_->intfStatusIs(port, true);
      config_->bfdReqPortIs(port, true);
      config_->memberPortIs(port, !input.oneIn(4));
    }
    session_ = Vigil::lagSessionSmFactory(
        {localDisc, peer_, &demux_, status_, false}, demux_.wheel,
        {config_, localPorts_, Vigil::PeerSlots::PeerSlotsIs(demux_.statusPeer()), ip6Enable_});
  }

  void run() {
    while (!input_.exhausted()) {
      makeMembers();
      IntfId const port = input_.pick(ports_);
      switch (input_.below(16)) {
      case 0:
        clock_.advance(input_.pause());
        break;
      case 1:
        localPorts_->intfStatusIs(port, input_.oneIn(2));
        break;
      case 2:
        config_->bfdReqPortIs(port, input_.oneIn(2));
        break;
      case 3:
        config_->memberPortIs(port, input_.oneIn(2));
        break;
      case 4:
        status_->adminDownSendingIs(!status_->adminDownSending());
        break;
      case 5:
        remakeMember();
        break;
      default:
        memberChanges();
      }
      clock_.settle();
    }
    requireNothingThrown(log_);
    if (readBack_) {
      requireReadable(demux_);
    }
  }

private:
  std::vector<Zem::Ptr<Bfd::PeerStatus>> members() const {
    std::vector<Zem::Ptr<Bfd::PeerStatus>> found;
    found.reserve(status_->microBfdPeer().size());
    for (auto const& [member, requested] : status_->microBfdPeer()) {
      if (auto const status = demux_.statusPeer()->peerStatus(member)) {
        found.push_back(status);
      }
    }
    return found;
  }

  void makeMembers() {
    for (auto const& [member, requested] : status_->microBfdPeer()) {
      if (!demux_.statusPeer()->peerStatus(member)) {
        demux_.statusPeer()->peerStatusIs(member, Bfd::OperSessionType::perLinkMicro);
      }
    }
  }

  void remakeMember() {
    auto const found = members();
    if (!found.empty()) {
      demux_.statusPeer()->peerStatusDel(input_.pick(found)->peer());
    }
  }

  // As a member's session writes it.
  void memberChanges() {
    auto const found = members();
    if (found.empty()) {
      return;
    }
    Bfd::PeerStatus& member = *input_.pick(found);
    auto const state = OperState(input_.below(4));
    auto const peerState = OperState(input_.below(4));
    member.peerStateIs(peerState);
    member.statusIs(state);
    member.clientStatusIs({peerState == OperState::adminDown ? peerState : state, peerState});
  }

  Input& input_;
  // Reading back costs as much as the rest of an input.
  bool const readBack_ = input_.oneIn(4);
  ManualClock& clock_ = processClock();
  LogCapture log_;
  FakeDemux demux_;
  EngineBehind realEngine_{demux_, clock_};
  std::array<IntfId, 2> const ports_{IntfId("Ethernet1"), IntfId("Ethernet2")};
  Bfd::Peer const peer_;
  Zem::Ptr<Bfd::PeerStatus> const status_;
  Zem::Ptr<Bfd::BfdLagConfig> const config_ =
      Zem::make<Bfd::ConfigBfdLag>()->bfdLagConfigIs(peer_.intf);
  Zem::Ptr<Interface::AllEthPhyIntfStatusDir> const localPorts_ =
      Zem::make<Interface::AllEthPhyIntfStatusDir>();
  Zem::Ptr<Ip6::Ip6Enable> const ip6Enable_ = Zem::make<Ip6::Ip6Enable>();
  Zem::Ptr<Vigil::LagSessionSm> session_;
};

} // namespace
} // namespace Testing

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  Testing::Input input(data, size);
  Testing::Lag(input).run();
  return 0;
}
