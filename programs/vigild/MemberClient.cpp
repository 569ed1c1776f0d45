/*
 * Keeps a member session requested for as long as at least one LAG session lists it. A status
 * change only marks the LAG in changed_ and arms the timer; flush() then has update() compare the
 * LAG's present list with the one it requested last. Several LAGs can list one member, so
 * listings_ counts them.
 */
#include "vigild/MemberClient.h"

#include "zem/Activity.h"

namespace Vigild {

MemberClient::MemberClient(Orbis::EntityManager& em, Requests& requests)
    : requests_(requests), statusPeer_(em.entityIs<Bfd::StatusPeer>("bfd/status/peer")),
      statusListener_(statusPeer_, Bfd::StatusPeer::peerStatusAttr,
                      [this](Bfd::Peer const& peer) { handlePeerStatus(peer); }) {
  for (auto const& entry : statusPeer_->peerStatus()) {
    handlePeerStatus(entry.first);
  }
  flush();
}

void MemberClient::handlePeerStatus(Bfd::Peer const& peer) {
  using enum Bfd::OperSessionType;
  auto const status = statusPeer_->peerStatus(peer);
  if (status && (status->type() == perLinkLag || status->type() == rfc7130Lag)) {
    lags_[peer].listener.emplace(status, Bfd::PeerStatus::microBfdPeerAttr,
                                 [this, peer] { schedule(peer); });
  }
  // A LAG whose status has gone is still in lags_, so it is scheduled too, and update() then finds
  // an empty list and releases its members.
  if (lags_.contains(peer)) {
    schedule(peer);
  }
}

void MemberClient::schedule(Bfd::Peer const& lag) {
  changed_.put(lag, true);
  nextTurn_.timeMinIs(Zem::now());
}

void MemberClient::flush() {
  for (auto const& entry : changed_) {
    changed_.take(entry.first);
    update(entry.first);
  }
}

void MemberClient::update(Bfd::Peer const& lag) {
  auto const status = statusPeer_->peerStatus(lag);
  std::vector<Bfd::Peer> listed;
  if (status) {
    for (auto const& entry : status->microBfdPeer()) {
      listed.push_back(entry.first);
    }
  }
  std::vector<Bfd::Peer> const before = std::exchange(lags_[lag].requested, listed);
  if (!status) {
    lags_.erase(lag);
  }
  // Additions come before removals: a member on both lists goes from 1 to 2 and back to 1, so it
  // never reaches 0 and is not withdrawn.
  for (Bfd::Peer const& member : listed) {
    ++listings_[member];
    requests_.add({app_, member});
  }
  for (Bfd::Peer const& member : before) {
    if (--listings_[member] == 0) {
      listings_.erase(member);
      requests_.withdraw({app_, member});
    }
  }
}

} // namespace Vigild
