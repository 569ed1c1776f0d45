// The messages between the agent and the packet engine: a netlink header and a body of fixed layout
// in host byte order, defined here once for both sides. Each body is an overlay that knows its
// netlink type, `nlType`; periods are in microseconds.
#pragma once

#include <iosfwd>
#include <string>

#include "pelix/Address.h"
#include "pelix/Netlink.h"
#include "pelix/Pkt.h"
#include "state/BfdWire.h"

namespace Vigil {

ZEM_ENUM(BfdMsgType, U8, txSetPacketMsg, txDeletePacketMsg, txStatsMsg, rxSetSessionMsg,
         rxDeleteSessionMsg, rxStatsMsg, rxPacketChangeMsg, getStatsMsg, syncMsg, sessionFailureMsg,
         setDebugLevelMsg, moduleStatsMsg);

// Whether a frame starts with its IP header or with an Ethernet header.
ZEM_ENUM(BfdTxSessionType, U16, txSessionIp, txSessionL2);

// Each interval is 75 to 100, or 75 to 90, per cent of the period (RFC 5880 6.8.7).
ZEM_ENUM(BfdTxJitterType, U16, txJitterNone, txJitter75, txJitter75_90);

ZEM_ENUM(BfdRxSessionType, U8, rxSessionBfd, rxSessionEcho, rxSessionLag, rxSessionMultihop);

// RFC 5880's numbers, and a debugging mode that needs room behind the control packet.
ZEM_ENUM(BfdAuthType, U8, authReserved, authPassword, authKeyedMd5, authMeticulousMd5,
         authKeyedSHA1, authMeticulousSHA1, authDebugSeqNum = 255);
constexpr size_t debugSeqNumLength = 8;

// The discriminator of packets that are sent once, out of band. No session has it.
constexpr U32 oobDiscriminator = 0xFFFF'FFFF;

// The module statistics have no layout that the agent knows.
constexpr U16 moduleStatsNlType = 28;

// Puts a netlink header in front of what the packet holds. The channel stamps the sequence number
// and the port id when it sends.
void appendNlHeader(Zem::Ptr<Pelix::Pkt> const& packet, U16 type);

// A finished packet as the message to send.
nlmsghdr* nlHeader(Zem::Ptr<Pelix::Pkt> const& packet);

// Every body starts with a session's local discriminator, or with 0 if it concerns no session.
#define BFD_MSG_BODY(type)                                                                         \
  PELIX_FIELD(0, U32, header);                                                                     \
  U32 discriminator() const {                                                                      \
    return header();                                                                               \
  }                                                                                                \
  static constexpr U16 nlType = type

// Installs or replaces a periodic packet; the engine replays it in the same form. The frame
// follows.
class BfdMsgTxSetPacket {
  BFD_MSG_BODY(16);
  PELIX_FIELD(4, U32, ifIndex);
  PELIX_FIELD(8, BfdTxSessionType, type);
  PELIX_FIELD(10, BfdTxJitterType, jitterType);
  PELIX_FIELD(12, U32, period);
  // To latch is to rewrite the control packet at this offset of the frame when a detection timer
  // expires, and to go on at this period.
  PELIX_FIELD(16, U32, latchOffset);
  PELIX_FIELD(20, U32, latchPeriod);
  PELIX_FIELD(24, Bfd::OperState, latchState);
  PELIX_PADDING(25, 3);
  PELIX_FIELD(28, U32, authIfIndex);
  PELIX_FIELD(32, BfdAuthType, authType);
  PELIX_FIELD(33, U8, authFlags);
  PELIX_PADDING(34, 2);
  PELIX_FIELD(36, U32, packetLength);

  U32 trailerLength() const { return packetLength(); }
  std::string stringValue() const;
};
static_assert(sizeof(BfdMsgTxSetPacket) == 40);

std::ostream& operator<<(std::ostream& out, BfdMsgTxSetPacket const& body);

class BfdMsgTxDeletePacket {
  BFD_MSG_BODY(17);
};
static_assert(sizeof(BfdMsgTxDeletePacket) == 4);

class BfdMsgTxStats {
  BFD_MSG_BODY(18);
  PELIX_FIELD(4, U32, minLateness);
  PELIX_FIELD(8, U32, avgLateness);
  PELIX_FIELD(12, U32, maxLateness);
  PELIX_FIELD(16, U32, lastTxTimeSec);
  PELIX_FIELD(20, U32, lastTxTimeNsec);
  PELIX_FIELD(24, U64, numSent);
  PELIX_FIELD(32, U64, numTxErrors);
  PELIX_FIELD(40, U64, numEmptyPackets);
  PELIX_FIELD(48, U64, numShortPackets);
  PELIX_FIELD(56, U64, numLatchErrors);
  PELIX_FIELD(64, U64, numLatches);
  PELIX_FIELD(72, U64, sentWithin1p);
  PELIX_FIELD(80, U64, sentWithin2p);
  PELIX_FIELD(88, U64, sentWithin3p);
  PELIX_FIELD(96, U64, sentAfter3p);
};
static_assert(sizeof(BfdMsgTxStats) == 104);

// Installs or replaces a detection timer of `period` times `multiplier`; the engine replays it in
// the same form. A whole session-failure message follows, for the engine to return on expiry.
class BfdMsgRxSetSession {
  BFD_MSG_BODY(19);
  PELIX_FIELD(4, BfdRxSessionType, type);
  PELIX_STORED_FIELD(5, timerActive, Pelix::Unaligned<bool, U8>);
  PELIX_FIELD(6, U8, multiplier);
  PELIX_FIELD(7, Bfd::BfdDiagnostics, latchDiagnostic);
  // The TX packets to latch on expiry, by discriminator; 0 is an unused slot.
  PELIX_FIELD(8, U32, latchTxPacket0);
  PELIX_FIELD(12, U32, latchTxPacket1);
  PELIX_FIELD(16, U32, latchTxPacket2);
  PELIX_FIELD(20, U32, latchTxPacket3);
  PELIX_FIELD(24, U32, latchTxPacket4);
  PELIX_FIELD(28, U32, latchTxPacket5);
  PELIX_FIELD(32, U32, latchTxPacket6);
  PELIX_FIELD(36, U32, latchTxPacket7);
  PELIX_FIELD(40, U32, period);
  PELIX_FIELD(44, U32, authIfIndex);
  PELIX_FIELD(48, BfdAuthType, authType);
  PELIX_FIELD(49, U8, authFlags);
  // The neighbour's Detect Mult that the detection time was made from, or 0 where it was made from
  // none that the neighbour said: a raised one that the agent has yet to read lengthens the time.
  PELIX_FIELD(50, U8, remoteMultiplier);
  PELIX_PADDING(51, 1);
  PELIX_FIELD(52, U32, failurePacketLength);

  U32 trailerLength() const { return failurePacketLength(); }

  using LatchTxPackets = std::array<U32, 8>;
  LatchTxPackets latchTxPackets() const;
  void latchTxPacketsIs(LatchTxPackets const& discs);
};
static_assert(sizeof(BfdMsgRxSetSession) == 56);

class BfdMsgRxDeleteSession {
  BFD_MSG_BODY(20);
};
static_assert(sizeof(BfdMsgRxDeleteSession) == 4);

class BfdMsgRxStats {
  BFD_MSG_BODY(21);
  PELIX_FIELD(4, U32, minPeriod);
  PELIX_FIELD(8, U32, avgPeriod);
  PELIX_FIELD(12, U32, maxPeriod);
  PELIX_FIELD(16, U32, lastRxTimeSec);
  PELIX_FIELD(20, U32, lastRxTimeNsec);
  PELIX_FIELD(24, U32, lastStateChangeSec);
  PELIX_FIELD(28, U32, lastStateChangeNsec);
  PELIX_FIELD(32, U64, numReceived);
  PELIX_FIELD(40, U64, numAuthFail);
  PELIX_FIELD(48, U64, numPassup);
  PELIX_FIELD(56, U64, packetAllocFail);
  PELIX_FIELD(64, U64, pskbExpandFail);
  PELIX_FIELD(72, U64, numTimeout);
};
static_assert(sizeof(BfdMsgRxStats) == 80);

// Asks for a TX and an RX statistics report. No flag is defined.
class BfdMsgGetStats {
  BFD_MSG_BODY(23);
  PELIX_FIELD(4, U32, flags);

  static void addNlHeader(Zem::Ptr<Pelix::Pkt> const& packet) { appendNlHeader(packet, nlType); }
};
static_assert(sizeof(BfdMsgGetStats) == 8);

// The sync request of one session.
class BfdMsgSync {
  BFD_MSG_BODY(24);
};
static_assert(sizeof(BfdMsgSync) == 4);

// The sync request of a channel. Mark makes every entry stale, sweep removes those that still are,
// and with neither the engine replays the channel's entries.
class BfdMsgChannelSync {
  BFD_MSG_BODY(BfdMsgSync::nlType);
  PELIX_FIELD(4, U32, flags);

  static constexpr U32 markFlag = 1;
  static constexpr U32 sweepFlag = 2;
};
static_assert(sizeof(BfdMsgChannelSync) == 8);

class BfdMsgSessionFailure {
  BFD_MSG_BODY(25);
  PELIX_FIELD(4, U64, intfId);
  PELIX_STORED_FIELD(12, addrFamily, Pelix::Unaligned<Pelix::AddressFamily, U32>);
  PELIX_FIELD(16, Pelix::IpAddr, ipAddr);
  PELIX_FIELD(20, Pelix::Ip6Addr, ip6Addr);
  PELIX_FIELD(36, Bfd::BfdDiagnostics, diagnostic);
  PELIX_PADDING(37, 3);

  // Writes the family and both forms of the address.
  void peerAddrIs(Pelix::IpGenAddr const& addr);
};
static_assert(sizeof(BfdMsgSessionFailure) == 40);

class BfdMsgSetDebugLevel {
  BFD_MSG_BODY(26);
  PELIX_FIELD(4, U32, flags);
  PELIX_FIELD(8, U16, debugLevel);
  PELIX_PADDING(10, 2);

  static void addNlHeader(Zem::Ptr<Pelix::Pkt> const& packet) { appendNlHeader(packet, nlType); }
};
static_assert(sizeof(BfdMsgSetDebugLevel) == 12);

// Lets the engine start transmitting.
class BfdMsgTxPathReady {
  BFD_MSG_BODY(27);

  static void addNlHeader(Zem::Ptr<Pelix::Pkt> const& packet) { appendNlHeader(packet, nlType); }
};
static_assert(sizeof(BfdMsgTxPathReady) == 4);

#undef BFD_MSG_BODY

// The session-failure message is the one that is never a request.
constexpr U16 nlFlagsOf(U16 nlType) {
  return nlType == BfdMsgSessionFailure::nlType ? 0 : NLM_F_REQUEST | NLM_F_ACK;
}

// A whole message with nothing behind its body, zeroed, to be filled in and sent from the stack.
template <class Body> struct BfdMessage {
  nlmsghdr header{sizeof(nlmsghdr) + sizeof(Body), Body::nlType, nlFlagsOf(Body::nlType), 0, 0};
  Body body;
};

// The body of a received message; null if the message is too short for it, or for the bytes that
// the body announces behind itself.
template <class Body> Body const* bodyOf(Pelix::Bytes payload) {
  auto const* body = Pelix::overlay<Body>(payload);
  if constexpr (requires { body->trailerLength(); }) {
    if (body && body->trailerLength() > payload.size() - sizeof(Body)) {
      return nullptr;
    }
  }
  return body;
}

template <class Body> Body const* bodyOf(Pelix::NetlinkMessage const& message) {
  return bodyOf<Body>(message.payload());
}

// The frame, failure message or received packet behind a body that came from bodyOf() or lies in a
// buffer of our own making.
template <class Body> Pelix::Bytes trailerOf(Body const& body) {
  return {reinterpret_cast<U8 const*>(&body) + sizeof body, body.trailerLength()};
}

// Such a body as bytes again, with whatever it announces behind itself.
template <class Body> Pelix::Bytes bodyBytes(Body const& body) {
  size_t length = sizeof body;
  if constexpr (requires { body.trailerLength(); }) {
    length += body.trailerLength();
  }
  return {reinterpret_cast<U8 const*>(&body), length};
}

} // namespace Vigil

// The engine's reports, under the engine's names.
using tickd_msg_tx_set_packet = Vigil::BfdMsgTxSetPacket;
using tickd_msg_rx_set_session = Vigil::BfdMsgRxSetSession;

// A packet that the engine hands up. The packet follows, and the offsets count from its start.
class tickd_msg_rx_packet_change {
  PELIX_FIELD(0, U32, disc); // 0 if the packet names no session.
  PELIX_FIELD(4, U32, ifindex);
  PELIX_FIELD(8, U32, member_ifindex); // The port of an aggregate, otherwise 0.
  PELIX_FIELD(12, U32, l3_offset);
  PELIX_FIELD(16, U32, bfd_offset); // The UDP header lies just before it.
  PELIX_FIELD(20, U32, pkt_len);

  static constexpr U16 nlType = 22;

  U32 trailerLength() const { return pkt_len(); }
};
static_assert(sizeof(tickd_msg_rx_packet_change) == 24);
