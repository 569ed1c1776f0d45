// The links, addresses and neighbours of one network namespace, as the kernel has them: dumped
// when it is made, followed afterwards, and dumped again when notifications were lost. Each VRF
// owns one.
#pragma once

#include <map>
#include <unordered_map>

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

class KernelState {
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

  // Throws std::system_error if the namespace cannot be entered.
  explicit KernelState(Pelix::NamespaceName const& name);

  void observerIs(Observer* observer) { observer_ = observer; }

  std::map<U32, Link> const& links() const { return links_; }
  Link const* link(U32 ifIndex) const;
  Link const* link(Zem::String8 const& device) const;

  void solicit(Link const& link, Pelix::IpGenAddr const& address) {
    requests_.solicit(link.ifIndex, address);
  }

private:
  struct Snapshot;

  void receive();
  void handle(nlmsghdr const& message);
  void synchronize();
  void removeWhatIsNotIn(Snapshot const& snapshot);

  void update(LinkMessage const& message, bool exists);
  void update(AddressMessage const& message, bool exists);
  void update(NeighborMessage const& message, bool exists);
  void forgetName(Link const& link);

  Pelix::NamespaceName name_;
  Rtnetlink notifications_;
  Rtnetlink requests_;
  Zem::FileDescriptor readable_;
  Observer* observer_ = nullptr;
  std::map<U32, Link> links_;
  std::unordered_map<Zem::String8, U32> ifIndexByName_;
};

} // namespace Vigild
