// The service ACL. The engine hands up only packets that differ from the last, so a denial cannot
// simply starve a session: it fails it, and a changed ACL is tried on each session's last packet.
#include "demux/SessionDemuxSm.h"
#include "engine/ReceivedPacket.h"
#include "session/AsyncSessionSm.h"
#include "session/EchoSessionSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

ReceivedPacket lastPacketOf(SessionSm const& session) {
  return {.srcIp = session.peer().ip,
          .dstIp = session.peerDstIp(),
          .ttl = static_cast<U8>(session.peerTtl()),
          .tos = static_cast<U8>(session.peerTos()),
          .srcPort = session.peerSrcPort(),
          .dstPort = session.peerDstPort()};
}

// A session adopted from the last run is Up before it has heard anything. It cannot be judged
// yet, and need not be: the engine hands its next packet up.
bool hasReceived(SessionSm const& session) {
  return session.peerDstIp() != Pelix::IpGenAddr();
}

} // namespace

void SessionDemuxSm::ZemServiceAclStatus::react(Change const& change) {
  change.on(Acl::StatusService::aclVersionAttr, &Self::handleAclChange);
}

void SessionDemuxSm::startServiceAclFilter() {
  if (!serviceAclFilterSm_) {
    serviceAclFilterSm_.is(Zem::Name("bfd"), inputs_.aclConfig, inputs_.serviceAclConfig,
                           inputs_.serviceAclStatus);
  }
}

bool SessionDemuxSm::validateAcl(L3::VrfName const& vrf, ReceivedPacket const& packet, U32 ifIndex,
                                 Disc disc) const {
  ZEM_TRACE_CALL(8,
                 " (vrf={}, peerIp={}, dstIp={}, srcPort={}, dstPort={}, ttl={}, tos={},"
                 " ifIndex={}, disc={})",
                 vrf, packet.srcIp, packet.dstIp, packet.srcPort, packet.dstPort, packet.ttl,
                 packet.tos, ifIndex, disc);
  return !serviceAclFilterSm_ ||
         !serviceAclFilterSm_->isAclApplied(Acl::aclTypeOf(packet.srcIp), vrf) ||
         serviceAclFilterSm_->matchesDgram(vrf, packet.srcIp, packet.dstIp, packet.srcPort,
                                           packet.dstPort, packet.ttl, packet.tos,
                                           Pelix::IpProto::udp, ifIndex);
}

// A tunnel's session is failed too. Were it left Up, on the packets that the engine counts, it
// would never learn what the denied ones changed: the engine hands up only a packet that differs.
void SessionDemuxSm::failDeniedSession(Disc disc) {
  if (auto const session = controlSessionSm(disc)) {
    Bfd::OperState const state = session->peerStatus()->status();
    if (state == Bfd::OperState::up || state == Bfd::OperState::init) {
      session->handleSessionFailureDiag(Bfd::BfdDiagnostics::controlDetectionTimeExpired);
    }
  } else if (auto const echo = echoSessionSm_.get(disc); echo && echo->peerStatus()->echoActive()) {
    if (auto const parent = asyncSessionSm_.get(echo->peerStatus()->localDisc())) {
      parent->handleSessionFailureDiag(Bfd::BfdDiagnostics::echoFunctionFailed);
    }
  }
}

void SessionDemuxSm::handleAclChange(Acl::AclTypeAndVrfName const& key) {
  ZEM_TRACE_CALL(8, " key: {}", key);
  if (!serviceAclFilterSm_) {
    ZEM_TRACE(9, "serviceAclFilterSm not instantiated yet, ignore notification");
    return;
  }
  if (!serviceAclStatus_->aclVersion().contains(key)) {
    ZEM_TRACE(9, "key {} removed, ignore notification", key);
    return;
  }
  for (auto const& [disc, session] : sessionSm_) {
    if (session->vrf() == key.vrfName && Acl::aclTypeOf(session->peer().ip) == key.aclType &&
        hasReceived(*session)) {
      recheckLastPacket(*session);
    }
  }
}

void SessionDemuxSm::recheckLastPacket(SessionSm const& session) {
  // A member link's packets are reported under the aggregate's index.
  Pelix::IntfId const lag =
      session.isMicroSession() ? lagIntfIdForIntfId(session.peer().intf) : Pelix::IntfId();
  U32 const ifIndex = lag.empty() ? session.ifIndex() : getIfIndex(lag);
  if (!validateAcl(session.vrf(), lastPacketOf(session), ifIndex, session.disc())) {
    failDeniedSession(session.disc());
  }
}

} // namespace Vigil
