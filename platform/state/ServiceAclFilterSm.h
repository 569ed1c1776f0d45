// Judges datagrams by the ACLs of one service, and tells the service through StatusService when
// an ACL has changed. The service owns it.
#pragma once

#include "pelix/Headers.h"
#include "state/Acl.h"
#include "zem/Watcher.h"

namespace Acl {

class ServiceAclFilterSm : public Zem::Machine {
  ZEM_MACHINE(ServiceAclFilterSm);
  ServiceAclFilterSm(Zem::Name name, Zem::Ptr<Config const> const& config,
                     Zem::Ptr<ServiceAclTypeVrfMap const> const& serviceMap,
                     Zem::Ptr<StatusService> status);

  Zem::Name const& name() const { return name_; }

  // A name that no list has applies nothing.
  bool isAclApplied(AclType aclType, L3::VrfName const& vrf) const;

  // True when the datagram is permitted. No rule names a protocol or an interface.
  bool matchesDgram(L3::VrfName const& vrf, Pelix::IpGenAddr const& source,
                    Pelix::IpGenAddr const& destination, U16 sourcePort, U16 destinationPort,
                    U8 ttl, U8 tos, Pelix::IpProto protocol, U32 ifIndex) const;

private:
  AccessList const* appliedAcl(AclTypeAndVrfName const& key) const;
  void handleAcl(Zem::Name const& aclName);
  void handleAssignment(AclTypeAndVrfName const& key);

  ZEM_WATCHER(ZemConfig, Config const);
  ZEM_WATCHER(ZemServiceMap, ServiceAclTypeVrfMap const);

  Zem::Name const name_;
  ZemConfig config_;
  ZemServiceMap serviceMap_;
  Zem::Ptr<StatusService> const status_;
};

} // namespace Acl
