#include "tickdu/PortGuard.h"

#include <libmnl/libmnl.h>
#include <netinet/in.h>

#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>

#include <cstring>

#include "engine/BfdPkt.h"
#include "pelix/EngineControl.h"
#include "pelix/Netlink.h"
#include "tickdu/Messages.h"
#include "tickdu/System.h"

namespace Tickdu {
namespace {

// One nftables transaction. The table belongs to the socket that sends it, and goes with it.
class IcmpRules {
public:
  IcmpRules() {
    start(NFNL_MSG_BATCH_BEGIN, 0, NFNL_SUBSYS_NFTABLES);
    addTable();
    addChain();
    addRule(IPPROTO_ICMP, {3, 3}, sizeof(Pelix::IpHdr));
    addRule(IPPROTO_ICMPV6, {1, 4}, sizeof(Pelix::Ip6Hdr));
    start(NFNL_MSG_BATCH_END, 0, NFNL_SUBSYS_NFTABLES);
  }

  // An errno, or 0. The kernel has answered, and only if it refuses, when the send returns.
  int install(Zem::Descriptor const& owner) {
    if (send(owner.get(), buffer_.data(), size(), 0) < 0) {
      return errno;
    }
    auto const length = recv(owner.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    auto const answer =
        Pelix::NetlinkMessage::parse(Bytes(buffer_).first(std::max<ssize_t>(length, 0)));
    return answer ? -answer->error().value_or(0) : 0;
  }

private:
  static constexpr char const* table = Pelix::EngineControl::processName;
  static constexpr char const* chain = "output";

  void addTable() {
    startObject(NFT_MSG_NEWTABLE);
    mnl_attr_put_strz(message_, NFTA_TABLE_NAME, table);
    put(NFTA_TABLE_FLAGS, NFT_TABLE_F_OWNER);
  }

  void addChain() {
    startObject(NFT_MSG_NEWCHAIN);
    mnl_attr_put_strz(message_, NFTA_CHAIN_TABLE, table);
    mnl_attr_put_strz(message_, NFTA_CHAIN_NAME, chain);
    nest(NFTA_CHAIN_HOOK, [&] {
      put(NFTA_HOOK_HOOKNUM, NF_INET_LOCAL_OUT);
      put(NFTA_HOOK_PRIORITY, 0);
    });
  }

  // Drops a port unreachable that quotes a datagram for the VXLAN port.
  void addRule(U8 protocol, std::array<U8, 2> typeAndCode, U32 quotedIpSize) {
    constexpr U32 icmpHeaderSize = 8;
    startObject(NFT_MSG_NEWRULE);
    mnl_attr_put_strz(message_, NFTA_RULE_TABLE, table);
    mnl_attr_put_strz(message_, NFTA_RULE_CHAIN, chain);
    nest(NFTA_RULE_EXPRESSIONS, [&] {
      matchProtocol(protocol);
      matchPayload(0, typeAndCode);
      matchPayload(icmpHeaderSize + quotedIpSize + 2,
                   Pelix::bytesOf(Pelix::NetU16(Pelix::VxlanHdr::udpPort)));
      drop();
    });
  }

  void matchProtocol(U8 protocol) {
    expression("meta", [&] {
      put(NFTA_META_KEY, NFT_META_L4PROTO);
      put(NFTA_META_DREG, NFT_REG_1);
    });
    compare({&protocol, 1});
  }

  void matchPayload(U32 offset, Bytes value) {
    expression("payload", [&] {
      put(NFTA_PAYLOAD_BASE, NFT_PAYLOAD_TRANSPORT_HEADER);
      put(NFTA_PAYLOAD_OFFSET, offset);
      put(NFTA_PAYLOAD_LEN, value.size());
      put(NFTA_PAYLOAD_DREG, NFT_REG_1);
    });
    compare(value);
  }

  void compare(Bytes value) {
    expression("cmp", [&] {
      put(NFTA_CMP_SREG, NFT_REG_1);
      put(NFTA_CMP_OP, NFT_CMP_EQ);
      nest(NFTA_CMP_DATA,
           [&] { mnl_attr_put(message_, NFTA_DATA_VALUE, value.size(), value.data()); });
    });
  }

  void drop() {
    expression("immediate", [&] {
      put(NFTA_IMMEDIATE_DREG, NFT_REG_VERDICT);
      nest(NFTA_IMMEDIATE_DATA,
           [&] { nest(NFTA_DATA_VERDICT, [&] { put(NFTA_VERDICT_CODE, NF_DROP); }); });
    });
  }

  template <class Fill> void expression(char const* name, Fill const& fill) {
    nest(NFTA_LIST_ELEM, [&] {
      mnl_attr_put_strz(message_, NFTA_EXPR_NAME, name);
      nest(NFTA_EXPR_DATA, fill);
    });
  }

  template <class Fill> void nest(U16 type, Fill const& fill) {
    auto* attribute = mnl_attr_nest_start(message_, type);
    fill();
    mnl_attr_nest_end(message_, attribute);
  }

  void put(U16 type, U32 value) { mnl_attr_put_u32(message_, type, htonl(value)); }

  void startObject(U16 type) { start(NFNL_SUBSYS_NFTABLES << 8 | type, NLM_F_CREATE, 0); }

  void start(U16 type, U16 flags, U16 resource) {
    message_ = mnl_nlmsg_put_header(buffer_.data() + size());
    message_->nlmsg_type = type;
    message_->nlmsg_flags = NLM_F_REQUEST | flags;
    *static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(message_, sizeof(nfgenmsg))) = {
        NFPROTO_INET, NFNETLINK_V0, htons(resource)};
  }

  std::size_t size() const {
    return message_ ? static_cast<U8*>(mnl_nlmsg_get_payload_tail(message_)) - buffer_.data() : 0;
  }

  alignas(nlmsghdr) std::array<U8, 2048> buffer_{};
  nlmsghdr* message_ = nullptr;
};

} // namespace

Zem::Descriptor openSink(Pelix::UdpPort port) {
  Zem::Descriptor sink(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sink) {
    setOption(sink, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    bindTo(sink, sockaddr_in6{AF_INET6, htons(port)});
  } else {
    sink = openSocket(AF_INET, SOCK_DGRAM, 0);
    bindTo(sink, sockaddr_in{AF_INET, htons(port)});
  }
  admitNothing(sink);
  return sink;
}

void admitNothing(Zem::Descriptor const& socket) {
  sock_filter nothing{BPF_RET | BPF_K};
  attachFilter(socket, {&nothing, 1});
}

PortGuard::PortGuard()
    : tableOwner_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER)) {
  // A sink on the VXLAN port would keep the machine's vxlan devices from coming up.
  if (int const error = tableOwner_ ? IcmpRules().install(tableOwner_) : errno) {
    BFD_ENGINE_ICMP_NOT_SUPPRESSED(std::strerror(error));
  }
  for (auto const port : {Vigil::bfdEchoPort, Vigil::bfdMicroPort}) {
    sinks_.push_back(openSink(port));
  }
}

} // namespace Tickdu
