// What the kernel knows of one namespace's links, addresses and neighbours, followed by rtnetlink.
// It lets the engine tell a member link from a routed one, and address a frame without the help of
// the IP stack.
#pragma once

#include <future>
#include <set>
#include <unordered_map>

#include "pelix/Netlink.h"
#include "tickdu/core/Environment.h"
#include "zem/Descriptor.h"

namespace Tickdu {

struct Link {
  enum class Kind : U8 { plain, bridge, bond };

  bool isAggregate() const { return kind != Kind::plain; }

  Kind kind = Kind::plain;
  U32 master = 0;
  Pelix::EthAddr address;
};

struct Neighbour {
  Pelix::EthAddr address;
  bool stale = false; // the kernel will check it again, but only if it sees it used
};

class Topology {
public:
  using Links = std::unordered_map<U32, Link>;

  // The calling thread is inside the namespace.
  Topology();

  // Negative while the tables are being read afresh; `follow` must then be called unprompted.
  int descriptor() const { return reloading_.valid() ? -1 : events_.get(); }

  // Whether the links may have changed.
  bool follow();

  Links const& links() const { return tables_.links; }
  Link const* link(U32 ifIndex) const;
  Neighbour* neighbour(U32 ifIndex, Pelix::IpGenAddr const& address);
  bool isLocal(Pelix::IpGenAddr const& address) const;

private:
  struct OnLink {
    U32 ifIndex;
    Pelix::IpGenAddr address;
    bool operator==(OnLink const&) const = default;
  };
  struct Hash {
    std::size_t operator()(OnLink const& key) const { return key.address.hash() + key.ifIndex; }
  };

  struct Tables {
    static Tables load(Zem::Descriptor const& socket);
    void dump(Zem::Descriptor const& socket, U16 type, std::size_t headerSize);
    void apply(Pelix::NetlinkMessage const& message);
    void applyLink(Bytes payload, bool present);
    void applyAddress(Bytes payload, bool present);
    void applyNeighbour(Bytes payload, bool present);

    Links links;
    std::set<std::tuple<Pelix::IpGenAddr, U32, U8>> addresses; // with link and prefix length
    std::unordered_map<OnLink, Neighbour, Hash> neighbours;
  };

  void startReload();
  bool finishReload();

  Zem::Descriptor events_;
  Zem::Descriptor dumps_;
  Tables tables_;
  std::future<Tables> reloading_;
};

} // namespace Tickdu
