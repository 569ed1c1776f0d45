/*
 * Copies the records of a session's engine entries into the request objects of its
 * BfdPacketsManager. Each public refresh function writes one request together with the packet or
 * message that goes with it, and takes from the caller what it does not read from the record.
 * Nothing is sent here, so a caller refreshes first and sends afterwards.
 */
#include "session/EngineRequests.h"

#include <limits>

namespace Vigil {
namespace {

void refreshBfdPkt(BfdPkt& pkt, Bfd::TxSetPacketEntry const& tx) {
  Bfd::BfdHeader header(tx.bfdHeader);
  // The record supplies the rest of the header, but the length is the fixed size of BfdPkt
  // whatever the record held.
  header.lengthIs(sizeof(BfdPkt));
  pkt.headerIs(header);
  pkt.myDiscIs(Bfd::Discriminator(tx.localDisc));
  pkt.yourDiscIs(Bfd::Discriminator(tx.remoteDisc));
  pkt.minTxIntvIs(Bfd::BfdMicrosecond(tx.minTxIntv));
  pkt.minRxIntvIs(Bfd::BfdMicrosecond(tx.minRxIntv));
  pkt.echoRxIntvIs(Bfd::BfdMicrosecond(tx.echoRxIntv));
}

void refreshSessionFailure(BfdMsgSessionFailure& failure, Bfd::RxSetSessionEntry const& rx) {
  failure.headerIs(rx.failureHeader);
  failure.intfIdIs(rx.failureIntfId);
  failure.addrFamilyIs(rx.failureAddrFamily);
  failure.ipAddrIs(rx.failureIpAddr);
  failure.ip6AddrIs(rx.failureIp6Addr);
  failure.diagnosticIs(rx.failureDiagnostic);
}

} // namespace

void refreshTxSetPacket(BfdPacketsManager& pktMgr, Bfd::TxSetPacketEntry const& tx, U32 ifIndex) {
  refreshBfdPkt(*pktMgr.bfdPkt(), tx);
  BfdMsgTxSetPacket& request = *pktMgr.txSetPacket();
  request.headerIs(tx.header);
  request.ifIndexIs(ifIndex);
  request.typeIs(static_cast<BfdTxSessionType>(tx.type));
  request.jitterTypeIs(static_cast<BfdTxJitterType>(tx.jitterType));
  request.periodIs(tx.period);
  request.latchOffsetIs(tx.latchOffset);
  request.latchPeriodIs(tx.latchPeriod);
  request.latchStateIs(tx.latchState);
  request.authTypeIs(static_cast<BfdAuthType>(tx.authType));
  request.authFlagsIs(tx.authFlags);
}

void refreshRxSetSession(BfdPacketsManager& pktMgr, Bfd::RxSetSessionEntry const& rx,
                         bool timerActive) {
  refreshSessionFailure(*pktMgr.sessionFailure(), rx);
  BfdMsgRxSetSession& request = *pktMgr.rxSetSession();
  request.headerIs(rx.header);
  request.typeIs(static_cast<BfdRxSessionType>(rx.type));
  // Comes from the caller and not from the record, so one record can be programmed with its timer
  // active or not.
  request.timerActiveIs(timerActive);
  request.multiplierIs(rx.multiplier);
  request.latchDiagnosticIs(rx.latchDiagnostic);
  request.latchTxPacketsIs({rx.latchTxPacket0, rx.latchTxPacket1, rx.latchTxPacket2,
                            rx.latchTxPacket3, rx.latchTxPacket4, rx.latchTxPacket5,
                            rx.latchTxPacket6, rx.latchTxPacket7});
  request.periodIs(rx.period);
  request.authTypeIs(static_cast<BfdAuthType>(rx.authType));
  request.authFlagsIs(rx.authFlags);
  request.remoteMultiplierIs(0); // not stored: only the session knows what its time is made of
}

// Widens to 64 bits before multiplying and divides before applying the limit, so only the final
// share saturates: 300 ms in 3 parts gives 100000, while 5000000 ms undivided would be 5000000000
// and gives 4294967295. The division truncates, and parts must not be 0.
U32 toMicroseconds(U32 milliseconds, U8 parts) {
  U64 const microseconds = U64{milliseconds} * 1000 / parts;
  return static_cast<U32>(std::min<U64>(microseconds, std::numeric_limits<U32>::max()));
}

} // namespace Vigil
