/*
 * Builds neighbour packets as the engine would report them and drives one session with them. Input
 * goes through deliver(), which hands a body to the session and then lets due timers run; what the
 * session asks for in return collects in the demultiplexer's list of requests. sent() reads that
 * list from a moving mark, while all() and last() search the whole of it, including requests of a
 * session that was removed and started again.
 */
#include "session/SessionRig.h"

#include "engine/BfdUtils.h"
#include "support/Parsed.h"

namespace Testing {

using namespace Vigil;

Pelix::IpGenAddr address(std::string_view text) {
  return parsed<Pelix::IpGenAddr>(text);
}

Bfd::Peer peerAt(std::string_view ip, SessionType type, std::string_view intf) {
  return {address(ip), L3::VrfName("red"), Pelix::IntfId(intf), type};
}

std::vector<U8> Control::message() const {
  Bfd::BfdHeader header;
  header.versionIs(version);
  header.stateIs(state);
  header.pollIs(poll);
  header.finalIs(final);
  header.demandIs(demand);
  header.authenticationIs(authentication);
  header.detectMultIs(mult);
  // The length stays the same with the authentication flag set, so such a packet claims
  // authentication but has no section for it.
  header.lengthIs(sizeof(BfdPkt));
  BfdPkt pkt;
  pkt.headerIs(header);
  pkt.myDiscIs(Bfd::Discriminator(myDisc));
  pkt.yourDiscIs(Bfd::Discriminator(yourDisc));
  pkt.minTxIntvIs(Bfd::BfdMicrosecond(minTx));
  pkt.minRxIntvIs(Bfd::BfdMicrosecond(minRx));
  pkt.echoRxIntvIs(Bfd::BfdMicrosecond(echoRx));
  return receivedMessage(pkt, port);
}

std::vector<U8> receivedMessage(BfdPkt const& pkt, Pelix::UdpPort port) {
  struct {
    tickd_msg_rx_packet_change report;
    Pelix::IpHdr ip;
    Pelix::UdpHdr udp;
    BfdPkt pkt;
  } message{.pkt = pkt};
  // The offset counts from the IP header, 20 + 8 = 28. The packet length covers both headers and
  // the control packet, 52 bytes, but not the report in front.
  message.report.bfd_offsetIs(sizeof message.ip + sizeof message.udp);
  message.report.pkt_lenIs(sizeof message - sizeof message.report);
  message.ip.versionAndLengthIs(Pelix::IpHdr::version4WithoutOptions);
  message.udp.dstPortIs(port);
  Pelix::Bytes const bytes = Pelix::bytesOf(message);
  return {bytes.begin(), bytes.end()};
}

std::vector<U8> EchoReturn::message(Pelix::UdpPort sessionPort) const {
  struct {
    tickd_msg_rx_packet_change report;
    Pelix::IpHdr ip;
    Pelix::UdpHdr udp;
    BfdPkt pkt;
  } message;
  message.report.member_ifindexIs(link);
  message.report.bfd_offsetIs(sizeof message.ip + sizeof message.udp);
  // With an excess the report claims more bytes than follow it; 4, for example, makes it 56 where
  // 52 are present.
  message.report.pkt_lenIs(sizeof message - sizeof message.report + excessLength);
  message.ip.versionAndLengthIs(Pelix::IpHdr::version4WithoutOptions);
  message.ip.srcIs(src);
  message.ip.dstIs(dst);
  message.udp.srcPortIs(srcPort.value_or(sessionPort));
  message.udp.dstPortIs(port);
  Pelix::Bytes const bytes = Pelix::bytesOf(message);
  return {bytes.begin(), bytes.end()};
}

SessionRig::SessionRig(ManualClock& clock, Bfd::Peer const& peer, U32 disc)
    : clock(clock), peer(peer), disc(disc),
      status(demux.statusPeer()->peerStatusIs(
          peer, operSessionTypeForPeerType(peer, Bfd::PerlinkMode::none))),
      operInfo(Zem::make<Bfd::PeerOperInfo>(peer)),
      ip(demux.ipStatuses->ipIntfStatusIs(Pelix::IntfId("Ethernet1"))),
      ip6(demux.ip6Statuses->intfIs(Pelix::IntfId("Ethernet1"))) {
  // The addresses below belong to Ethernet1 whatever interface the peer names, so a peer elsewhere
  // needs more setup before start().
  status->localDiscIs(disc);
  ip->activeAddrWithMaskIs({{10, 0, 0, 1}, 24});
  ip6->addrIs({address("2001:db8::1").v6Addr(), 64}, true);
}

void SessionRig::start(bool syncing) {
  SessionSm::Inputs const inputs{disc, peer, &demux, status, syncing};
  // A VXLAN session gets no interface index or address status here and returns before the clock
  // settles; the next deliver() or sent() settles it.
  if (peer.type == SessionType::vxlan) {
    demux.sessions.put(disc, VxlanTunnelSessionSm::VxlanTunnelSessionSmIs(inputs, demux.wheel,
                                                                          operInfo, demux.mirror));
    return;
  }
  demux.sessions.put(disc, asyncSessionSmFactory(inputs, demux.wheel, operInfo, demux.mirror));
  session().ifIndexIs(7);
  if (peer.ip.isV4()) {
    session().ipIntfStatusIs(ip);
  } else {
    session().ip6IntfStatusIs(ip6);
  }
  clock.settle();
}

void SessionRig::startIn(OperState state) {
  start();
  if (state == OperState::adminDown) {
    status->adminDownSendingIs(true);
    clock.settle();
  } else if (state != OperState::down) {
    // A new session is Down, from where an Init takes it to Up and a Down takes it to Init. The
    // Final bit answers its first Poll in the same packet.
    receive({.state = state == OperState::up ? OperState::init : OperState::down, .final = true});
  }
  // A failed ASSERT leaves this function only; the calling test runs on.
  ASSERT_EQ(status->status(), state);
  demux.statusPeer()->peerHistoryDelAll();
  // Called just to move the mark. The requests stay recorded, so last() still finds the frame and
  // timer sent on the way here. The log is not cleared either.
  sent();
}

void SessionRig::deliver(Pelix::Bytes body, BfdMsgType type) {
  // The handler may end with the session removed, so nothing here uses the session after it
  // returns.
  session().handleBfdMsg(body, type);
  clock.settle();
}

void SessionRig::receive(Control const& control) {
  deliver(control.message(), BfdMsgType::rxPacketChangeMsg);
}

void SessionRig::expireDetectionTimer() {
  // The failure report is taken from the trailer of the latest rxSet, as the engine would send it,
  // so an rxSet must have gone out before. The netlink header in front is not part of the body.
  Pelix::Bytes const failure = trailerOf(last("rxSet").body<BfdMsgRxSetSession>());
  deliver(failure.subspan(sizeof(nlmsghdr)), BfdMsgType::sessionFailureMsg);
}

void SessionRig::withdraw() {
  demux.statusPeer()->peerStatusDel(peer);
  session().prepareToDie();
  // A session that is sending AdminDown stays for its hold and has itself removed later. The rig's
  // own pointer keeps the status readable after it was deleted from the table.
  if (!status->adminDownSending()) {
    demux.remove(disc);
  }
}

AsyncSessionSm& SessionRig::session() const {
  // The session must be there, see alive(). One of another type makes the cast throw
  // std::bad_cast.
  return dynamic_cast<AsyncSessionSm&>(*demux.sessions.get(disc));
}

std::string SessionRig::sent() {
  // Settling first brings in requests that still wait on a timer that is due.
  clock.settle();
  std::string names;
  for (; reported_ < demux.requests.size(); ++reported_) {
    names += (names.empty() ? "" : " ") + demux.requests[reported_].name();
  }
  return names;
}

std::vector<EngineRequest> SessionRig::all(std::string_view name) const {
  std::vector<EngineRequest> found = demux.requests;
  std::erase_if(found, [&](auto const& request) { return request.name() != name; });
  return found;
}

EngineRequest const& SessionRig::last(std::string_view name) const {
  auto const found = std::find_if(demux.requests.rbegin(), demux.requests.rend(),
                                  [&](auto const& request) { return request.name() == name; });
  // Throwing fails the test with the name of the missing request. The reference returned points
  // into the list, so it is good only until the next request is added.
  if (found == demux.requests.rend()) {
    throw std::runtime_error(fmt::format("the session has sent no {}", name));
  }
  return *found;
}

std::vector<Bfd::PeerSnapshot> SessionRig::history() const {
  std::vector<Bfd::PeerSnapshot> snapshots;
  for (auto const& [seq, entry] : demux.statusPeer()->peerHistory()) {
    snapshots.push_back(entry->peerSnapshot());
  }
  return snapshots;
}

std::vector<HistoryEvent> SessionRig::events() const {
  std::vector<HistoryEvent> events;
  for (auto const& snapshot : history()) {
    events.push_back(snapshot.event);
  }
  return events;
}

} // namespace Testing
