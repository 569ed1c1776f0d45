#include "tickdu/Firewall.h"

#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>

#include <algorithm>

#include "pelix/EngineControl.h"
#include "pelix/Netlink.h"
#include "tickdu/System.h"

namespace Tickdu {
namespace {

constexpr int eventsPerTurn = 256;

Zem::Descriptor openNetfilter() {
  return Zem::Descriptor(
      socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_NETFILTER));
}

bool isOurs(Pelix::NetlinkMessage const& table) {
  std::string_view const ours = Pelix::EngineControl::processName;
  auto const name = attribute(table.payload().subspan(sizeof(nfgenmsg)), NFTA_TABLE_NAME);
  return name.size() == ours.size() + 1 && std::ranges::equal(name.first(ours.size()), ours);
}

} // namespace

Firewall::Firewall() : events_(openNetfilter()), dumps_(openNetfilter()) {
  bindTo(events_, sockaddr_nl{.nl_family = AF_NETLINK, .nl_groups = 1 << (NFNLGRP_NFTABLES - 1)});
  follow();
}

void Firewall::follow() {
  for (int count = 0; count < eventsPerTurn; ++count) {
    if (recv(events_.get(), nullptr, 0, 0) < 0 && errno != ENOBUFS) {
      break;
    }
  }
  present_ = hasForeignTable();
}

// Tables are few, and this dump waits for no lock: each read has the kernel write the next part.
bool Firewall::hasForeignTable() const {
  constexpr U16 subsystem = NFNL_SUBSYS_NFTABLES << 8;
  struct {
    nlmsghdr header;
    nfgenmsg anyFamily;
  } const request{{sizeof request, subsystem | NFT_MSG_GETTABLE, NLM_F_REQUEST | NLM_F_DUMP}};
  send(dumps_.get(), &request, sizeof request, 0);

  bool found = false;
  std::array<U8, 8 << 10> buffer;
  for (ssize_t length; (length = recv(dumps_.get(), buffer.data(), buffer.size(), 0)) > 0;) {
    for (auto const& message : Pelix::NetlinkMessages(Bytes(buffer).first(length))) {
      found |= message.type() == (subsystem | NFT_MSG_NEWTABLE) && !isOurs(message);
    }
  }
  return found;
}

} // namespace Tickdu
