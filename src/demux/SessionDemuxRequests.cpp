// The way out to the packet engine, for the sessions' requests and the demultiplexer's own.
#include "demux/NetlinkSm.h"
#include "demux/SessionDemuxSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

constexpr U32 failureNoticeGroups = 2;

// Nothing waits for an orphan's deletion, so it asks for no acknowledgement.
template <class Body> BfdMessage<Body> deleteRequest(Bfd::BfdDiscriminator disc) {
  BfdMessage<Body> request;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.headerIs(disc);
  return request;
}

} // namespace

void SessionDemuxSm::ZemConfigGlobal::react(Change const& change) {
  change.on(Bfd::ConfigGlobal::debugLevelAttr, &Self::handleDebugLevel);
}

void SessionDemuxSm::sendBfdNetlinkMessage(L3::VrfName const& vrf, nlmsghdr* msg) {
  ZEM_TRACE_CALL(8, " (vrf={})", vrf);
  if (auto const root = vrfRoot(vrf)) {
    root->netlinkSm()->sendBfdNetlinkMessage(msg);
  } else {
    ZEM_TRACE(9, " unable to send netlink msg to tickd. vrfRoot: {} does not exist", vrf);
  }
}

std::optional<int> SessionDemuxSm::sendFailureNotice(L3::VrfName const& vrf, nlmsghdr const* msg) {
  auto const root = vrfRoot(vrf);
  if (!root) {
    ZEM_TRACE_CALL(9, " invalid vrfRoot for {}", vrf);
    return std::nullopt;
  }
  return root->netlinkSm()->sendNotice(msg, failureNoticeGroups);
}

// A VRF without a channel has nothing to wait for.
U32 SessionDemuxSm::nextRequest(L3::VrfName const& vrf) const {
  auto const root = vrfRoot(vrf);
  return root ? root->netlinkSm()->nextSeq() : 0;
}

bool SessionDemuxSm::answered(L3::VrfName const& vrf, U32 request) const {
  auto const root = vrfRoot(vrf);
  return !root || root->netlinkSm()->answered(request);
}

void SessionDemuxSm::handleDebugLevel() {
  ZEM_TRACE_CALL(8, " : {:d}", initialized_);
  BfdMessage<BfdMsgSetDebugLevel> request;
  request.body.debugLevelIs(configGlobal_->debugLevel());
  sendBfdNetlinkMessage(L3::VrfName::defaultVrf(), &request.header);
  ++debugCounts_.debugDebugLevelPacketCount;
  ZEM_TRACE(9, "Sent setDebugLevel msg");
}

void SessionDemuxSm::sendTxPathReady() {
  ZEM_TRACE_CALL(8);
  BfdMessage<BfdMsgTxPathReady> request;
  sendBfdNetlinkMessage(L3::VrfName::defaultVrf(), &request.header);
  ZEM_TRACE(9, "Sent txPathActive msg");
  ++debugCounts_.debugTxPathReadyPacketCount;
}

void SessionDemuxSm::deleteTickdTxPacket(L3::VrfName const& vrf, Disc disc) {
  ZEM_TRACE_CALL(8, " (vrf={}) for disc {}", vrf, disc);
  auto request = deleteRequest<BfdMsgTxDeletePacket>(disc);
  ++debugCounts_.debugTxDeletePacketCount;
  sendBfdNetlinkMessage(vrf, &request.header);
}

void SessionDemuxSm::deleteTickdRxSession(L3::VrfName const& vrf, Disc disc) {
  ZEM_TRACE_CALL(8, " (vrf={}) for disc {}", vrf, disc);
  auto request = deleteRequest<BfdMsgRxDeleteSession>(disc);
  ++debugCounts_.debugRxDeleteSessionPacketCount;
  sendBfdNetlinkMessage(vrf, &request.header);
}

} // namespace Vigil
