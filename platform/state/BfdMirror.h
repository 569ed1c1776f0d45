// What the active supervisor's sessions have programmed into its packet engine, recorded so that
// the standby can program the same into its own. Numbers are in host order, times in microseconds.
// What only the local system knows (ifindex, source address, MACs) is left for the standby to find.
#pragma once

#include "state/BfdTypes.h"
#include "zem/Entity.h"

namespace Bfd {

struct TxSetPacketEntry {
  BfdDiscriminator localDisc = 0; // 0 in an entry that does not exist
  BfdDiscriminator remoteDisc = 0;
  Peer peer;

  // The engine's request.
  U32 header = 0;
  U16 type = 0;
  U16 jitterType = 0;
  U32 period = 0;
  U32 latchOffset = 0;
  U32 latchPeriod = 0;
  OperState latchState{};
  U8 authType = 0;
  U8 authFlags = 0;

  // The control packet.
  U32 bfdHeader = 0;
  U32 minTxIntv = 0;
  U32 minRxIntv = 0;
  U32 echoRxIntv = 0;

  ZEM_FIELDS(TxSetPacketEntry, localDisc, remoteDisc, peer, header, type, jitterType, period,
             latchOffset, latchPeriod, latchState, authType, authFlags, bfdHeader, minTxIntv,
             minRxIntv, echoRxIntv);
};

struct RxSetSessionEntry {
  BfdDiscriminator localDisc = 0; // 0 in an entry that does not exist
  BfdDiscriminator remoteDisc = 0;
  Peer peer;

  // The engine's request.
  U32 header = 0;
  U8 type = 0;
  U8 multiplier = 0;
  BfdDiagnostics latchDiagnostic{};
  U32 latchTxPacket0 = 0;
  U32 latchTxPacket1 = 0;
  U32 latchTxPacket2 = 0;
  U32 latchTxPacket3 = 0;
  U32 latchTxPacket4 = 0;
  U32 latchTxPacket5 = 0;
  U32 latchTxPacket6 = 0;
  U32 latchTxPacket7 = 0;
  U32 period = 0;
  U8 authType = 0;
  U8 authFlags = 0;

  // The message that the engine returns when the detection time expires.
  U32 failureHeader = 0;
  U64 failureIntfId = 0;
  Pelix::AddressFamily failureAddrFamily{};
  Pelix::IpAddr failureIpAddr;
  Pelix::Ip6Addr failureIp6Addr;
  BfdDiagnostics failureDiagnostic{};

  ZEM_FIELDS(RxSetSessionEntry, localDisc, remoteDisc, peer, header, type, multiplier,
             latchDiagnostic, latchTxPacket0, latchTxPacket1, latchTxPacket2, latchTxPacket3,
             latchTxPacket4, latchTxPacket5, latchTxPacket6, latchTxPacket7, period, authType,
             authFlags, failureHeader, failureIntfId, failureAddrFamily, failureIpAddr,
             failureIp6Addr, failureDiagnostic);
};

class KernelMirrorMsg : public Zem::Entity {
  ZEM_ENTITY(KernelMirrorMsg, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(BfdDiscriminator, TxSetPacketEntry, tx);
  ZEM_COLLECTION(BfdDiscriminator, RxSetSessionEntry, rx);

  void txIs(TxSetPacketEntry const& entry) { txIs(entry.localDisc, entry); }
  void rxIs(RxSetSessionEntry const& entry) { rxIs(entry.localDisc, entry); }
};

} // namespace Bfd
