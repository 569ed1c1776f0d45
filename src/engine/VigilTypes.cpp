/*
 * Keeps the quarantine of freed discriminators as a queue with a second map from discriminator to
 * queue index, which makes removal from the middle cheap. Every operation has to change both
 * together. The counter only rises, so the first entry is the oldest.
 */
#include "engine/VigilTypes.h"

namespace Vigil {

Zem::String8 DiscOutOfUseQElement::stringValue() const {
  return fmt::format("Value('Vigil::DiscOutOfUseQElement', ** {{'disc': {}, 'qTime': {}}})", disc,
                     qTime);
}

void GlobalDiscriminatorStore::discOutOfUseQEnq(DiscOutOfUseQElement const& element) {
  U32 const index = nextQIndex_++;
  qIndexByDisc_.put(element.disc, index);
  discOutOfUseQIs(index, element);
}

DiscOutOfUseQElement GlobalDiscriminatorStore::discOutOfUseQHead() const {
  return discOutOfUseQ().empty() ? DiscOutOfUseQElement() : discOutOfUseQ().begin()->second;
}

DiscOutOfUseQElement GlobalDiscriminatorStore::discOutOfUseQDeq() {
  if (discOutOfUseQ().empty()) {
    return {};
  }
  // Copies the entry, because the deletion below removes the original.
  auto const [index, head] = *discOutOfUseQ().begin();
  qIndexByDisc_.take(head.disc);
  return discOutOfUseQDel(index);
}

bool GlobalDiscriminatorStore::discOutOfUseQRemove(Bfd::BfdDiscriminator disc) {
  std::optional<U32> const index = qIndexByDisc_.take(disc);
  // A discriminator that was never queued, or has already left, gives false and leaves the queue
  // alone.
  if (!index || !discOutOfUseQ().contains(*index)) {
    return false;
  }
  discOutOfUseQDel(*index);
  return true;
}

Zem::Ptr<GlobalDiscriminatorStore> globalDiscriminatorStoreFactory() {
  return Zem::make<GlobalDiscriminatorStore>();
}

Zem::Ptr<VrfPeerStatusDir> vrfPeerStatusDirFactory(Zem::Name const& name) {
  return Zem::make<VrfPeerStatusDir>(name);
}

} // namespace Vigil
