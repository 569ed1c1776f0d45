// The links, addresses and neighbours of one network namespace, as the kernel has them: dumped
// when it is made, followed afterwards, and dumped again when notifications were lost. Each VRF
// owns one.
#pragma once

#include <map>
#include <unordered_map>
#include <vector>

#include "vigild/Rtnetlink.h"
#include "zem/Activity.h"

namespace Vigild {

struct Link : LinkMessage {
  using Addresses = Zem::HashMap<Pelix::IpGenAddrWithMask, bool>; // oldest first; true if usable

  Addresses& addresses(Pelix::AddressFamily af) {
    return af == Pelix::AddressFamily::ipv4 ? addresses4 : addresses6;
  }

  Addresses addresses4;
  Addresses addresses6;
  Zem::HashMap<Pelix::IpGenAddr, Pelix::EthAddr> neighbors; // the resolved ones
};

// The tables alone, as the kernel's messages leave them: changed by each notification, and made
// again from each dump.
class KernelTables {
public:
  // Told of each change once it is made.
  class Observer {
  public:
    virtual ~Observer() = default;
    // The device of this name came, changed or went.
    virtual void onLink(Zem::String8 const& device) = 0;
    virtual void onAddress(Link const& link, Pelix::IpGenAddrWithMask const& address) = 0;
    virtual void onNeighbor(Link const& link, Pelix::IpGenAddr const& address) = 0;
  };

  struct Snapshot {
    std::vector<LinkMessage> links;
    std::vector<AddressMessage> addresses;
    std::vector<NeighborMessage> neighbors;
  };

  void observerIs(Observer* observer) { observer_ = observer; }

  std::map<U32, Link> const& links() const { return links_; }
  Link const* link(U32 ifIndex) const;
  Link const* link(Zem::String8 const& device) const;

  // A notification; those of other things than links, addresses and neighbours are ignored.
  void handle(nlmsghdr const& message);
  // What a dump showed, in place of all that was held.
  void replaceWith(Snapshot const& snapshot);

private:
  void removeWhatIsNotIn(Snapshot const& snapshot);

  void update(LinkMessage const& message, bool exists);
  void update(AddressMessage const& message, bool exists);
  void update(NeighborMessage const& message, bool exists);
  void forgetName(Link const& link);

  Observer* observer_ = nullptr;
  std::map<U32, Link> links_;
  std::unordered_map<Zem::String8, U32> ifIndexByName_;
};

class KernelState : public KernelTables {
public:
  // Throws std::system_error if the namespace cannot be entered.
  explicit KernelState(Pelix::NamespaceName const& name);

  void solicit(Link const& link, Pelix::IpGenAddr const& address) {
    requests_.solicit(link.ifIndex, address);
  }

private:
  void receive();
  void synchronize();

  Pelix::NamespaceName name_;
  Rtnetlink notifications_;
  Rtnetlink requests_;
  Zem::FileDescriptor readable_;
};

} // namespace Vigild
