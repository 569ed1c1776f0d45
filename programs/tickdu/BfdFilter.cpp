/*
 * Builds the classic BPF program that picks BFD packets out of Ethernet frames. It accepts UDP
 * over IPv4 or IPv6 to the control, echo or micro port, and VXLAN whose inner packet is UDP to the
 * control port; the rest is dropped. The program is a table whose jumps name labels, which
 * bfdFilter turns into relative offsets.
 */
#include "tickdu/BfdFilter.h"

#include <linux/if_ether.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <algorithm>

#include "engine/BfdPkt.h"

namespace Tickdu {
namespace {

enum Label : U8 { next, untagged, ipv6, udp, innerIpv6, accept, drop };

// An instruction whose jumps go to labels.
struct Line {
  U16 code;
  U32 operand;
  Label ifTrue = next;
  Label ifFalse = next;
  Label label = next;
};

constexpr Line at(Label label, Line line) {
  line.label = label;
  return line;
}

constexpr U16 loadByte = BPF_LD | BPF_B | BPF_ABS;
constexpr U16 loadHalf = BPF_LD | BPF_H | BPF_ABS;
constexpr U16 loadWord = BPF_LD | BPF_W | BPF_ABS;
constexpr U16 loadByteBehindIp = BPF_LD | BPF_B | BPF_IND;
constexpr U16 loadHalfBehindIp = BPF_LD | BPF_H | BPF_IND;
constexpr U16 ifEqual = BPF_JMP | BPF_JEQ | BPF_K;
constexpr U16 ifAnyBit = BPF_JMP | BPF_JSET | BPF_K;

constexpr U32 ancillary(int datum) {
  return static_cast<U32>(SKF_AD_OFF + datum);
}

// The index register holds the length of the outer IP header.
constexpr U32 ip = ETH_HLEN;
constexpr U32 innerIp = ip + sizeof(Pelix::UdpHdr) + sizeof(Pelix::VxlanHdr) + ETH_HLEN;

// Jumps keep the accumulator, so the line at ipv6 still tests the type loaded at untagged. Both IP
// branches set the index register before they reach udp.
constexpr Line lines[] = {
    {loadWord, ancillary(SKF_AD_HATYPE)},
    {ifEqual, ARPHRD_ETHER, next, drop},
    {loadWord, ancillary(SKF_AD_VLAN_TAG_PRESENT)},
    {ifEqual, 0, untagged},
    {loadWord, ancillary(SKF_AD_VLAN_TAG)},
    {ifAnyBit, Pelix::Eth8021QHdr::vlanMask, drop},

    at(untagged, {loadHalf, ip - 2}),
    {ifEqual, ETH_P_IP, next, ipv6},
    {BPF_LDX | BPF_B | BPF_MSH, ip},
    {loadByte, ip + 9},
    {ifEqual, IPPROTO_UDP, udp, drop},

    at(ipv6, {ifEqual, ETH_P_IPV6, next, drop}),
    {BPF_LDX | BPF_IMM, sizeof(Pelix::Ip6Hdr)},
    {loadByte, ip + 6},
    {ifEqual, IPPROTO_UDP, udp, drop},

    at(udp, {loadHalfBehindIp, ip + 2}),
    {ifEqual, Vigil::bfdControlPort, accept},
    {ifEqual, Vigil::bfdEchoPort, accept},
    {ifEqual, Vigil::bfdMicroPort, accept},
    {ifEqual, Pelix::VxlanHdr::udpPort, next, drop},

    {loadHalfBehindIp, innerIp - 2},
    {ifEqual, ETH_P_IP, next, innerIpv6},
    {loadByteBehindIp, innerIp + 9},
    {ifEqual, IPPROTO_UDP, next, drop},
    {loadHalfBehindIp, innerIp + sizeof(Pelix::IpHdr) + 2},
    {ifEqual, Vigil::bfdControlPort, accept, drop},

    at(innerIpv6, {ifEqual, ETH_P_IPV6, next, drop}),
    {loadByteBehindIp, innerIp + 6},
    {ifEqual, IPPROTO_UDP, next, drop},
    {loadHalfBehindIp, innerIp + sizeof(Pelix::Ip6Hdr) + 2},
    {ifEqual, Vigil::bfdControlPort, accept, drop},

    at(accept, {BPF_RET | BPF_K, 0xFFFF}),
    at(drop, {BPF_RET | BPF_K, 0}),
};

// Counts the lines to skip: the jump to untagged sits at index 3 and its target at 6, so it gets 6
// - 3 - 1 = 2. Targets must lie further down, at most 255 lines skipped.
U8 distance(Line const& from, Label to) {
  return to == next ? 0 : std::ranges::find(lines, to, &Line::label) - &from - 1;
}

} // namespace

std::vector<sock_filter> bfdFilter() {
  std::vector<sock_filter> program;
  // By reference, because distance works from the line's address within the table.
  for (auto const& line : lines) {
    program.push_back(
        {line.code, distance(line, line.ifTrue), distance(line, line.ifFalse), line.operand});
  }
  return program;
}

} // namespace Tickdu
