// Whether one namespace has nftables rules of the operator's. While it has, control packets take
// the slower way through the IP stack, so that a rule which drops them is obeyed. Its Namespace
// owns it.
#pragma once

#include "zem/Descriptor.h"

namespace Tickdu {

class Firewall {
public:
  // The calling thread is inside the namespace. A kernel without nftables has no firewall.
  Firewall();

  // Readable when the rules have changed.
  int descriptor() const { return events_.get(); }
  void follow();

  bool present() const { return present_; }

private:
  bool hasForeignTable() const;

  Zem::Descriptor events_;
  Zem::Descriptor dumps_;
  bool present_ = false;
};

} // namespace Tickdu
