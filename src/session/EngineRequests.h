// Fills a session's requests from the records that the engine mirror holds. The active supervisor
// and the standby both program their engines this way, so the two cannot drift apart.
#pragma once

#include "engine/BfdPacketsManager.h"
#include "state/BfdMirror.h"

namespace Vigil {

// The request and the control packet of its frame. The frame's addresses are still to be written.
void refreshTxSetPacket(BfdPacketsManager& pktMgr, Bfd::TxSetPacketEntry const& tx, U32 ifIndex);

// The request and the failure message behind it.
void refreshRxSetSession(BfdPacketsManager& pktMgr, Bfd::RxSetSessionEntry const& rx,
                         bool timerActive);

// The time, or one of its equal `parts`. Saturates: a detection time can exceed 32 bits.
U32 toMicroseconds(U32 milliseconds, U8 parts = 1);

} // namespace Vigil
