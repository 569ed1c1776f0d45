// Returned echoes. On a LAG the neighbour's hash picks the link of the return, and an echo that
// comes back on another member proves nothing about ours; so a member tries UDP source ports until
// one returns on its own link.
#include <algorithm>
#include <cmath>

#include "engine/ReceivedPacket.h"
#include "session/EchoSessionSm.h"
#include "zem/Activity.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilEchoSessionSm");

namespace Vigil {

// How long a new port may go without any return, unless the echo interval is longer.
constexpr Zem::Seconds sphSafetyPeriod = 1;
// The engine sends an echo every 75 to 100 % of the interval, so a lost one leaves at least 150 %
// between two returns. This is halfway, to spare the agent's own delays.
constexpr double steadyGap = 1.25;
constexpr std::size_t oldSrcUdpPortsKept = 64;
// After an echo failure the returns must be steady for this long before echo is trusted again, and
// each further failure doubles it. Control packets detect the path meanwhile, at their fast pace.
constexpr Zem::Seconds firstEchoHoldOff = 10;
constexpr Zem::Seconds longestEchoHoldOff = 5 * 60;
// Echo armed for this long without failing has earned back the trust that its failures cost.
constexpr Zem::Seconds echoFailuresForgottenAfter = 10 * 60;

void EchoSessionSm::handleRxPacketChange(tickd_msg_rx_packet_change const& report) {
  auto const packet = ReceivedPacket::parse(report);
  ZEM_TRACE_CALL(8,
                 " for {} pktLen {} recv ifindex {} my ifindex {} recv srcUdpPort {}"
                 " my srcUdpPort {} disc {} echoSphOn {:d} echoActive {:d}",
                 peer(), report.pkt_len(), report.member_ifindex(), ifIndex(),
                 packet ? packet->srcPort : Pelix::UdpPort(0), srcUdpPort(), report.disc(),
                 peerStatus()->echoSphOn(), peerStatus()->echoActive());
  if (!isOwnEcho(packet)) {
    ZEM_TRACE(9, " not an echo of ours, ignored");
  } else if (isMicroSession()) {
    handleMemberEcho(report.member_ifindex());
  } else if (echoTx_ && returnsSteadily()) {
    ZEM_TRACE(9, " regular echo session goes active {}", ifIndex());
    peerStatus()->echoActiveIs(true);
  }
}

// Echoes are timed only once every one has come back for a detection time, or for the hold-off
// that earlier failures set. A path that returns some of them would otherwise have each stray
// return arm a timer that the next loss expires, and fail the session again and again while its
// control packets arrive; nor can one forged frame arm it.
bool EchoSessionSm::returnsSteadily() {
  auto const interval = peerStatus()->operEchoTxRxInterval().value(); // milliseconds
  Zem::Seconds const now = Zem::now();
  if (now - lastReturn_ > steadyGap * interval / 1000) {
    steadySince_ = now;
  }
  lastReturn_ = now;
  return now - steadySince_ >= echoHoldOff() - 0.0005; // to the millisecond
}

// A path that loses only now and then may still lose three echoes in a row now and then. Each time
// it does, the returns have to prove themselves for longer, until such a run is beyond its reach.
Zem::Seconds EchoSessionSm::echoHoldOff() const {
  Bfd::PeerStatus const& parent = *peerStatus();
  Zem::Seconds const detectionTime =
      U32{usableDetectMult()} * parent.operEchoTxRxInterval().value() / 1000.0;
  if (echoFailures_ == 0) {
    return detectionTime;
  }
  Zem::Seconds const backedOff =
      std::min(longestEchoHoldOff, std::ldexp(firstEchoHoldOff, std::min(echoFailures_ - 1, 16)));
  return std::max(detectionTime, backedOff);
}

void EchoSessionSm::echoArmedIs(bool armed) {
  Zem::Seconds const now = Zem::now();
  if (armed) {
    if (armedSince_ == Zem::endOfTime) {
      armedSince_ = now;
    }
    return;
  }
  if (now - armedSince_ >= echoFailuresForgottenAfter) {
    echoFailures_ = 0;
  }
  armedSince_ = Zem::endOfTime;
}

void EchoSessionSm::handleEchoFailure() {
  echoArmedIs(false);
  ++echoFailures_;
  ZEM_TRACE(8, " echo failures {}, echo trusted again after {} s of steady returns", echoFailures_,
            echoHoldOff());
}

// Anybody can name our discriminator in a control packet. Taking that for an echo would start a
// detection timer that nothing feeds. The returns of a port that a member gave up may still be on
// their way, and tell nothing of the port that it tries now.
bool EchoSessionSm::isOwnEcho(std::optional<ReceivedPacket> const& packet) const {
  return packet && packet->dstPort == bfdEchoPort && packet->srcIp == packet->dstIp &&
         packet->srcIp == sessionSrcIp() && packet->srcPort == srcUdpPort();
}

void EchoSessionSm::handleMemberEcho(U32 link) {
  bool const hunting = peerStatus()->echoSphOn() && echoTx_;
  bool const ownLink = link == ifIndex();
  if (hunting && ownLink) {
    if (returnsSteadily()) {
      ZEM_TRACE(9, " echo received on same member link {}", ifIndex());
      peerStatus()->echoActiveIs(true);
    } else {
      armSafetyTimer(); // a port that returns here is kept while it proves itself
    }
  } else if (hunting) {
    tryNextPort(link);
  } else if (!ownLink) {
    ZEM_TRACE(9, " echo received on ifIndex {} expected on {}", link, ifIndex());
    peerStatus()->echoActiveIs(false);
  }
}

// The engine sends the new frame in the old one's turn. Were the old one deleted first, the new
// one would go at once, and a neighbour that returns every port on another link would be flooded
// with echoes as fast as it returns them (RFC 5880 6.8.9).
void EchoSessionSm::tryNextPort(U32 link) {
  Pelix::UdpPort const previous = srcUdpPort();
  setUdpSrcPort(link);
  ZEM_TRACE(9,
            " previous srcPort {} echoed back on ifindex {} instead of {}, next srcPort {}"
            " sphCount {}",
            previous, link, ifIndex(), srcUdpPort(), sphCount_);
  peerStatus()->echoActiveIs(false);
  sendTxSetPacket();
}

void EchoSessionSm::setUdpSrcPort(U32 ifindex) {
  ZEM_TRACE_CALL(8, " sphCount {} prev pkt recv on {}", sphCount_, ifindex);
  if (!isMicroSession()) {
    peerStatus()->echoSrcUdpPortIs(bfdEchoPort);
    return;
  }
  rememberAbandoned(srcUdpPort(), ifindex);
  peerStatus()->echoSrcUdpPortIs(sessionDemuxSm()->randomSource()->randomU16());
  forgetReturns(); // the new port has to prove itself
  armSafetyTimer();
}

// A hunt that cannot converge goes on for ever, so only the latest ports are kept.
void EchoSessionSm::rememberAbandoned(Pelix::UdpPort port, U32 ifindex) {
  if (!oldSrcUdpPorts_.contains(port) && oldSrcUdpPorts_.size() == oldSrcUdpPortsKept) {
    oldSrcUdpPorts_.take(oldSrcUdpPorts_.begin()->first);
  }
  oldSrcUdpPorts_.put(port, ifindex);
}

// The first echo with a new port leaves in the old one's turn, up to an interval later.
void EchoSessionSm::armSafetyTimer() {
  Zem::Seconds const interval = peerStatus()->operEchoTxRxInterval().value() / 1000.0;
  sphSafetyTimer_.timeMinIs(Zem::now() + std::max(sphSafetyPeriod, 2 * interval));
}

// A member that hunts gives up a port that brings nothing back, so that every port that it tries
// has its time, the first one and one sent again included.
void EchoSessionSm::updateSafetyTimer() {
  bool const tryingAPort =
      isMicroSession() && peerStatus()->echoSphOn() && echoTx_ && !peerStatus()->echoActive();
  if (!tryingAPort) {
    sphSafetyTimer_.timeMinIs(Zem::endOfTime);
  } else if (sphSafetyTimer_.timeMin() == Zem::endOfTime) {
    armSafetyTimer();
  }
}

void EchoSessionSm::handleSphSafetyTimer() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  if (!peerStatus()->echoActive()) {
    setUdpSrcPort(0);
    maybeSetSession();
  }
}

void EchoSessionSm::handleEchoSphOn() {
  ZEM_TRACE_CALL(8, " for {}, echoSphOn: {:d}", peer(), peerStatus()->echoSphOn());
  if (peerStatus()->echoSphOn()) {
    peerStatus()->echoActiveIs(false);
    maybeSetSession();
  }
}

} // namespace Vigil
