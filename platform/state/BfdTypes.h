// The values that BFD configuration and status are made of. The agent, its clients and the host
// all speak in these.
#pragma once

#include "pelix/Address.h"
#include "pelix/Headers.h"
#include "pelix/IntfId.h"
#include "state/BfdWire.h"
#include "state/VrfName.h"
#include "zem/Enum.h"
#include "zem/Value.h"

namespace Bfd {

// 0 and 0xFFFFFFFF are never allocated.
using BfdDiscriminator = U32;
using BfdMultiplier = U8;
// In milliseconds. Unlike a BfdInterval it may exceed a minute.
using BfdSlowTimer = U16;

constexpr BfdSlowTimer defaultSlowTimer = 2000;

// What a client asks for. The two per-link types are sessions on one member of an aggregate.
ZEM_ENUM(SessionType, U8, normal, perLink, vxlan, perLinkRfc7130);

// How an aggregate runs BFD on its members.
ZEM_ENUM(PerlinkMode, U8, none, perLink, rfc7130);

// What a peer runs as, given its type and the per-link mode of its interface.
ZEM_ENUM(OperSessionType, U8, normal, perLinkLag, rfc7130Lag, perLinkMicro, rfc7130Micro,
         vxlanTunnel);

// RFC 5880 section 6.1.
ZEM_ENUM(Role, U8, active, passive);

// Milliseconds, up to a minute. It reads as a plain number.
class BfdInterval {
public:
  static constexpr U16 max = 60000;

  constexpr BfdInterval() = default;
  // A value beyond `max` is a range error.
  constexpr BfdInterval(U64 milliseconds) : value_(static_cast<U16>(milliseconds)) {
    if (milliseconds > max) {
      throwOutOfRange();
    }
  }

  // For a value from outside that has to be accepted whatever it is.
  static constexpr BfdInterval limited(U64 milliseconds) {
    return milliseconds < max ? milliseconds : max;
  }
  static std::optional<BfdInterval> parse(std::string_view text);

  constexpr operator U16() const { return value_; }
  constexpr U16 value() const { return value_; }
  constexpr U32 microseconds() const { return U32{value_} * 1000; }
  Zem::String8 stringValue() const;

private:
  [[noreturn]] static void throwOutOfRange();

  U16 value_ = 0;
};

struct BfdIntfConfig {
  BfdInterval minTx = 300;
  BfdInterval minRx = 300;
  BfdMultiplier mult = 3;
  ZEM_FIELDS(BfdIntfConfig, minTx, minRx, mult);
};

// The key of a session.
struct Peer {
  Pelix::IpGenAddr ip;
  L3::VrfName vrf;
  Pelix::IntfId intf; // empty when the session is bound to no interface
  SessionType type = SessionType::normal;
  ZEM_FIELDS(Peer, ip, vrf, intf, type);

  // Whether the session runs on a member link of an aggregate.
  bool isMember() const {
    return type == SessionType::perLink || type == SessionType::perLinkRfc7130;
  }

  Zem::String8 stringValue() const;
  auto operator<=>(Peer const&) const = default;
};
static_assert(std::is_trivially_copyable_v<Peer>);

// One application's registration for a peer.
struct AppPeerVersion {
  U32 version = 0;
  U32 pid = 0;
  ZEM_FIELDS(AppPeerVersion, version, pid);
};

// The headers around a tunnelled control packet (RFC 7348 section 5), numbers in host order.
struct VxlanTunnel {
  Pelix::IpGenAddr outerSrcIp;
  Pelix::IpGenAddr outerDstIp;
  U16 outerSrcPort = 0;
  U16 outerDstPort = Pelix::VxlanHdr::udpPort;
  U32 flags = Pelix::VxlanHdr::vniValidFlag;
  U32 vniAndReserved = 0; // the VNI is the upper 24 bits
  Pelix::IpGenAddr innerSrcIp;
  Pelix::EthAddr innerSrcMac;
  Pelix::EthAddr innerDstMac;
  ZEM_FIELDS(VxlanTunnel, outerSrcIp, outerDstIp, outerSrcPort, outerDstPort, flags, vniAndReserved,
             innerSrcIp, innerSrcMac, innerDstMac);
};

} // namespace Bfd
