#include "vigild/KernelState.h"

#include <linux/rtnetlink.h>

#include <set>

#include "vigild/Messages.h"

namespace Vigild {
namespace {

constexpr unsigned followedGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_NEIGH;

// A dump that a change interrupted may lack entries, and sessions would fall for want of them. So
// it is repeated, and if the table never holds still, all that any attempt showed is taken.
template <class Message> std::vector<Message> dumpAll(Rtnetlink& socket, U16 request, U16 answer) {
  constexpr int attempts = 10;
  std::vector<Message> all;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::vector<Message> found;
    bool const whole = socket.dump(request, [&](nlmsghdr const& message) {
      if (auto decoded = message.nlmsg_type == answer ? Message::decode(message) : std::nullopt) {
        found.push_back(std::move(*decoded));
      }
    });
    if (whole) {
      return found;
    }
    all.insert(all.end(), found.begin(), found.end());
  }
  return all;
}

template <class Message> auto keysOf(std::vector<Message> const& messages) {
  std::set<std::pair<U32, decltype(Message::address)>> keys;
  for (Message const& message : messages) {
    keys.emplace(message.ifIndex, message.address);
  }
  return keys;
}

} // namespace

KernelState::KernelState(Pelix::NamespaceName const& name)
    : name_(name), notifications_(name, followedGroups), requests_(name),
      readable_(notifications_.descriptor(), [this] { receive(); }) {
  synchronize();
}

Link const* KernelTables::link(U32 ifIndex) const {
  auto const found = links_.find(ifIndex);
  return found == links_.end() ? nullptr : &found->second;
}

Link const* KernelTables::link(Zem::String8 const& device) const {
  auto const found = ifIndexByName_.find(device);
  return found == ifIndexByName_.end() ? nullptr : link(found->second);
}

void KernelState::receive() {
  if (!notifications_.receive([this](nlmsghdr const& message) { handle(message); })) {
    Log::VIGILD_KERNEL_OVERFLOW(name_);
    // What still waits is older than the loss, and would undo the dump.
    notifications_.discardWaiting();
    synchronize();
  }
}

void KernelTables::handle(nlmsghdr const& message) {
  auto const apply = [&](auto const& decoded, U16 typeOfNew) {
    if (decoded) {
      update(*decoded, message.nlmsg_type == typeOfNew);
    }
  };
  switch (message.nlmsg_type) {
  case RTM_NEWLINK:
  case RTM_DELLINK:
    return apply(LinkMessage::decode(message), RTM_NEWLINK);
  case RTM_NEWADDR:
  case RTM_DELADDR:
    return apply(AddressMessage::decode(message), RTM_NEWADDR);
  case RTM_NEWNEIGH:
  case RTM_DELNEIGH:
    return apply(NeighborMessage::decode(message), RTM_NEWNEIGH);
  default:
    return;
  }
}

void KernelState::synchronize() {
  replaceWith({dumpAll<LinkMessage>(requests_, RTM_GETLINK, RTM_NEWLINK),
               dumpAll<AddressMessage>(requests_, RTM_GETADDR, RTM_NEWADDR),
               dumpAll<NeighborMessage>(requests_, RTM_GETNEIGH, RTM_NEWNEIGH)});
}

void KernelTables::replaceWith(Snapshot const& snapshot) {
  auto const updateAll = [this](auto const& messages) {
    for (auto const& message : messages) {
      update(message, true);
    }
  };
  updateAll(snapshot.links);
  updateAll(snapshot.addresses);
  updateAll(snapshot.neighbors);
  removeWhatIsNotIn(snapshot);
}

void KernelTables::removeWhatIsNotIn(Snapshot const& snapshot) {
  std::set<U32> links;
  for (LinkMessage const& link : snapshot.links) {
    links.insert(link.ifIndex);
  }
  auto const addresses = keysOf(snapshot.addresses);
  auto const neighbors = keysOf(snapshot.neighbors);
  auto const sweep = [this]<class Message>(Message gone, auto const& held, auto const& present) {
    for (auto const& entry : held) {
      gone.address = entry.first;
      if (!present.contains({gone.ifIndex, gone.address})) {
        update(gone, false);
      }
    }
  };
  for (auto next = links_.begin(); next != links_.end();) {
    Link const& link = (next++)->second;
    if (!links.contains(link.ifIndex)) {
      update(LinkMessage(link), false);
      continue;
    }
    sweep(AddressMessage{.ifIndex = link.ifIndex}, link.addresses4, addresses);
    sweep(AddressMessage{.ifIndex = link.ifIndex}, link.addresses6, addresses);
    sweep(NeighborMessage{.ifIndex = link.ifIndex}, link.neighbors, neighbors);
  }
}

void KernelTables::update(LinkMessage const& message, bool exists) {
  Link& link = links_[message.ifIndex];
  if (exists && message == link) {
    return;
  }
  Zem::String8 const formerName = link.name;
  forgetName(link);
  if (exists) {
    static_cast<LinkMessage&>(link) = message;
    ifIndexByName_[link.name] = link.ifIndex;
  } else {
    links_.erase(message.ifIndex);
  }
  if (observer_ != nullptr) {
    if (!formerName.empty() && formerName != message.name) {
      observer_->onLink(formerName);
    }
    observer_->onLink(message.name);
  }
}

// After lost notifications the name may already belong to the link's successor.
void KernelTables::forgetName(Link const& link) {
  if (this->link(link.name) == &link) {
    ifIndexByName_.erase(link.name);
  }
}

void KernelTables::update(AddressMessage const& message, bool exists) {
  auto const found = links_.find(message.ifIndex);
  if (found == links_.end()) {
    return;
  }
  Link::Addresses& addresses = found->second.addresses(message.address.address().af());
  bool const changed = exists ? addresses.put(message.address, message.usable)
                              : addresses.take(message.address).has_value();
  if (changed && observer_ != nullptr) {
    observer_->onAddress(found->second, message.address);
  }
}

void KernelTables::update(NeighborMessage const& message, bool exists) {
  auto const found = links_.find(message.ifIndex);
  if (found == links_.end()) {
    return;
  }
  auto& neighbors = found->second.neighbors;
  bool const changed = exists && !message.mac.isZero()
                           ? neighbors.put(message.address, message.mac)
                           : neighbors.take(message.address).has_value();
  if (changed && observer_ != nullptr) {
    observer_->onNeighbor(found->second, message.address);
  }
}

} // namespace Vigild
