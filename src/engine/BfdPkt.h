// The BFD control packet (RFC 5880 section 4.1) as an overlay, the ports that it travels on, and
// the test of a received one. The agent and the packet engine share all of it.
#pragma once

#include "pelix/Headers.h"
#include "state/BfdWire.h"

namespace Vigil {

constexpr Pelix::UdpPort bfdControlPort = 3784; // RFC 5881
constexpr Pelix::UdpPort bfdEchoPort = 3785;    // RFC 5881
constexpr Pelix::UdpPort bfdMicroPort = 6784;   // RFC 7130
constexpr Pelix::EthAddr ethAddrRfc7130{0x01, 0x00, 0x5E, 0x90, 0x00, 0x01};

constexpr U8 bfdVersion = 1;
// Only a neighbour on the link can make a packet arrive with it (RFC 5881 section 5).
constexpr U8 bfdTtl = 255;

class BfdPkt {
  PELIX_FIELD(0, Bfd::BfdHeader, header);
  PELIX_FIELD(4, Bfd::Discriminator, myDisc);
  PELIX_FIELD(8, Bfd::Discriminator, yourDisc);
  PELIX_FIELD(12, Bfd::BfdMicrosecond, minTxIntv);
  PELIX_FIELD(16, Bfd::BfdMicrosecond, minRxIntv);
  PELIX_FIELD(20, Bfd::BfdMicrosecond, echoRxIntv);

  U8 version() const { return header().version(); }
  U8 diag() const { return static_cast<U8>(diagEnum()); }
  U8 state() const { return static_cast<U8>(stateEnum()); }
  // A neighbour may send a diagnostic that has no name.
  Bfd::BfdDiagnostics diagEnum() const { return header().diag(); }
  Bfd::OperState stateEnum() const { return header().state(); }
  bool poll() const { return header().poll(); }
  bool final() const { return header().final(); }
  bool independent() const { return header().independent(); }
  bool authentication() const { return header().authentication(); }
  bool demand() const { return header().demand(); }
  bool multipoint() const { return header().multipoint(); }
  U8 detectMult() const { return header().detectMult(); }
  U8 length() const { return header().length(); }

  U32 myDiscU32() const { return myDisc().value(); }
  U32 yourDiscU32() const { return yourDisc().value(); }
  U32 minTxIntvU32() const { return minTxIntv().value(); }
  U32 minRxIntvU32() const { return minRxIntv().value(); }
  U32 echoRxIntvU32() const { return echoRxIntv().value(); }

  U32 minTxIntvInMillisecond() const { return minTxIntvU32() / 1000; }
  U32 minRxIntvInMillisecond() const { return minRxIntvU32() / 1000; }
  U32 echoRxIntvInMillisecond() const { return echoRxIntvU32() / 1000; }
};
static_assert(sizeof(BfdPkt) == 24);

ZEM_ENUM(BfdPktFault, U8, none, truncated, badVersion, badLength, zeroDetectMult, multipoint,
         zeroMyDisc);

// The reasons to discard a control packet that hold whatever its session (RFC 5880 6.8.6), given
// the UDP payload. Your Discriminator and the A bit are for the session to judge.
BfdPktFault bfdPktFault(Pelix::Bytes payload);

} // namespace Vigil
