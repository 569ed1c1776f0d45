// The ARP and IPv6 neighbour table, which the host publishes, and the next hops that the agent
// asks it to keep resolved.
#pragma once

#include "pelix/Address.h"
#include "pelix/IntfId.h"
#include "zem/Entity.h"

namespace Arp {

namespace Table {

struct ArpKey {
  U32 vrfId = 0;
  Pelix::IntfId intfId;
  Pelix::IpGenAddr addr;
  ZEM_FIELDS(ArpKey, vrfId, intfId, addr);
};

struct ArpEntry {
  ArpKey key;
  Pelix::EthAddr ethAddr; // zero while the neighbour is unresolved
  ZEM_FIELDS(ArpEntry, key, ethAddr);
};

class Status : public Zem::Entity {
  ZEM_ENTITY(Status, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(ArpKey, ArpEntry, arpEntry);      // IPv4
  ZEM_COLLECTION(ArpKey, ArpEntry, neighborEntry); // IPv6

  void arpEntryIs(ArpEntry const& entry) { arpEntryIs(entry.key, entry); }
  void neighborEntryIs(ArpEntry const& entry) { neighborEntryIs(entry.key, entry); }
};

} // namespace Table

namespace MonitoredNexthop {

struct Entry {
  Pelix::IpGenAddr addr;
  Pelix::IntfId intfId;
  ZEM_FIELDS(Entry, addr, intfId);
};

namespace Input {

// The next hops of one VRF.
class Status : public Zem::Entity {
  ZEM_ENTITY(Status, Entity);
  using Entity::Entity;

  ZEM_COLLECTION(Entry, bool, nextHop);
};

class VrfStatusDir : public Zem::Entity {
  ZEM_ENTITY(VrfStatusDir, Entity);
  using Entity::Entity;

  ZEM_CHILDREN(Zem::Name, Status, vrfStatus); // by VRF name
};

} // namespace Input
} // namespace MonitoredNexthop
} // namespace Arp
