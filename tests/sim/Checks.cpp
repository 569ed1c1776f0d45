/*
 * Compares what the agents, engines and mirrors of a switch hold with what the simulated network
 * has requested of it. The walk over the conversations checks each requested session and counts
 * what it should have caused; the counts are then compared with the real ones, so that a leftover
 * that no conversation accounts for shows as a surplus. A last pass matches engine entries to
 * sessions by discriminator. The expectations are those of a settled network, with no poll in
 * progress and both ends up wherever both ask for the session.
 */
#include "sim/Checks.h"

#include <set>

#include "agent/Vigil.h"
#include "demux/SessionDemuxSm.h"
#include "tickdu/core/Engine.h"

namespace Sim {
namespace {

using Testing::Supervisor;

// What the walk expects to find in total. An aggregate's own session counts as a session but sends
// nothing: one with two cables, requested on both sides, adds 3 to sessions, and 2 each to sending
// and receiving.
struct Totals {
  std::size_t sessions = 0;
  std::size_t sending = 0; // control packets
  std::size_t receiving = 0;
  std::size_t echoesSent = 0;
  std::size_t echoesReturned = 0;
  std::set<std::string> routes;
};

std::vector<Supervisor*> supervisorsOf(Switch const& here) {
  // The standby is null when there is none, and is dropped here so that callers can dereference
  // every element.
  std::vector all{&here.supervisor(), here.standby()};
  std::erase(all, nullptr);
  return all;
}

Vigil::GlobalDiscriminatorStore const& discriminatorsOf(Switch const& here) {
  return *here.supervisor().agent().globalDiscriminatorStore();
}

Bfd::BfdIntfConfig intervalsOf(Switch& here, Conversation const& conversation) {
  auto const& own = here.settings(conversation.link->name).intervals;
  // A tunnel takes the global intervals even if its link has some of its own. The simulation gives
  // its tunnels the same values whenever it changes the global ones.
  return own && !conversation.tunnel() ? *own : here.config.global.intervals;
}

U16 requiredMinRx(Switch& here, Conversation const& conversation, Switch::Session const& session) {
  // While echoes do the fast detection, the session asks for control packets only at the slow
  // rate, so a minRx of 100 gives way to a slowTimer of 1000.
  return session->echoActive() ? here.config.global.slowTimer
                               : intervalsOf(here, conversation).minRx.value();
}

void expectNegotiated(Switch& here, Switch::Session const& ours, Switch& there,
                      Switch::Session const& theirs, Conversation const& conversation) {
  Bfd::BfdIntfConfig const own = intervalsOf(here, conversation);
  Bfd::BfdIntfConfig const far = intervalsOf(there, conversation);
  EXPECT_EQ(ours->remoteDisc(), theirs->localDisc());
  EXPECT_FALSE(ours->polling());
  EXPECT_FALSE(ours->rxDstUdpMismatch());
  // Each direction runs at the slower of what its sender offers and its receiver accepts, and the
  // sender's multiplier scales the detection time. With minTx 100 and minRx 200 here, and 300, 50
  // and a multiplier of 3 there, without echo, we send every max(100, 50) = 100 and detect after 3
  // * max(300, 200) = 900.
  EXPECT_EQ(ours->operTxInterval().value(),
            std::max(own.minTx.value(), requiredMinRx(there, conversation, theirs)));
  EXPECT_EQ(ours->detectTime(),
            U32{far.mult} * std::max(far.minTx.value(), requiredMinRx(here, conversation, ours)));
}

// For a session that sends packets: a member, or one without members.
void expectTalking(Network const& network, Side side, Conversation const& conversation,
                   std::array<Bfd::Peer, 2> const& peer, Totals& totals) {
  Switch& here = network[side];
  SCOPED_TRACE(peer[side].stringValue());
  Switch::Session const ours = here.session(peer[side]);
  // These are counted before any assertion can return, since a session sends whether or not the
  // neighbour answers. Receiving is counted further down, because the engine times only a session
  // that is up.
  ++totals.sessions;
  ++totals.sending;
  if (network.requesters(1 - side, conversation).empty()) {
    EXPECT_THAT(ours, Testing::IsDown());
    return;
  }
  Switch::Session const theirs = network[1 - side].session(peer[1 - side]);
  ASSERT_THAT(ours, Testing::IsUp());
  ASSERT_THAT(theirs, Testing::IsUp());
  ++totals.receiving;
  expectNegotiated(here, ours, network[1 - side], theirs, conversation);

  bool const echo = here.settings(conversation.link->name).echo && !conversation.tunnel();
  EXPECT_EQ(ours->echoOn(), echo);
  // Echo may be on without being active: to a link-local peer the engine still has an echo entry
  // to send, but none to time. Such a session adds to echoesSent and not to echoesReturned.
  EXPECT_EQ(ours->echoActive(), echo && !peer[side].ip.isLinkLocal());
  totals.echoesSent += echo;
  totals.echoesReturned += ours->echoActive();
}

void expectLag(Network const& network, Side side, Conversation const& conversation,
               Totals& totals) {
  Switch const& here = network[side];
  Bfd::Peer const& lag = conversation.peer[side];
  ++totals.sessions;
  bool const answered = !network.requesters(1 - side, conversation).empty();
  // The caller has already asserted that this session exists. Its state follows from the
  // neighbour's requests alone, while the members are checked one by one below.
  EXPECT_EQ(here.session(lag)->status() == Bfd::OperState::up, answered) << lag.stringValue();
  for (Link::Cable const& cable : conversation.link->cables) {
    expectTalking(network, side, conversation,
                  {network.left.member(conversation.peer[0], cable.device),
                   network.right.member(conversation.peer[1], cable.device)},
                  totals);
  }
  if (network.mode(side, *conversation.link) == Bfd::PerlinkMode::rfc7130) {
    // The neighbour's peer address is this side's own, so the route expected is to the local
    // address in that VRF. Conversations that share both need just one, which the set takes care
    // of.
    totals.routes.insert(fmt::format("{} {}", lag.vrf, conversation.peer[1 - side].ip));
  }
}

void expectRequested(Network const& network, Side side, Conversation const& conversation,
                     Totals& totals) {
  Switch::Session const session = network[side].session(conversation.peer[side]);
  // The assertion leaves the function if the session is missing, so the dereferences after it, and
  // the one in expectLag, have something to point at.
  ASSERT_TRUE(session) << conversation.peer[side].stringValue();
  std::vector<std::string> registered;
  for (auto const& entry : session->registeredApp()) {
    registered.push_back(entry.first);
  }
  EXPECT_THAT(registered,
              testing::UnorderedElementsAreArray(network.requesters(side, conversation)));
  if (network.mode(side, *conversation.link) == Bfd::PerlinkMode::none) {
    expectTalking(network, side, conversation, conversation.peer, totals);
  } else {
    expectLag(network, side, conversation, totals);
  }
}

void expectTotals(Switch const& here, Totals const& totals) {
  EXPECT_EQ(here.sessions().size(), totals.sessions);
  EXPECT_EQ(here.engine().counters().txPackets, totals.sending + totals.echoesSent);
  EXPECT_EQ(here.engine().counters().rxSessions, totals.receiving + totals.echoesReturned);
  EXPECT_EQ(here.supervisor().kernel->routes, totals.routes);
  for (Supervisor const* const supervisor : supervisorsOf(here)) {
    // The mirrors hold control packets only, on the active and the standby alike, so echoes are
    // left out here though the active engine counts them.
    EXPECT_EQ(supervisor->mirror()->tx().size(), totals.sending);
    EXPECT_EQ(supervisor->mirror()->rx().size(), totals.receiving);
  }
  if (Supervisor* const standby = here.standby()) {
    EXPECT_EQ(standby->engine.counters().txPackets, totals.sending);
    EXPECT_EQ(standby->engine.counters().rxSessions, totals.receiving);
    // The standby's engine has the control entries ready but must not have sent a packet from
    // them.
    EXPECT_EQ(standby->engine.counters().sent, 0U);
  }
}

// A TX entry's frame, as it would leave the engine.
std::optional<Testing::Frame> frameOf(Tickdu::TxPacket const& packet) {
  if (auto frame = Testing::Frame::decode(packet.frame); frame) {
    return frame;
  }
  // The frame may start at its IP header instead, so an Ethernet header is put in front for the
  // decoder. Its type comes from the IP version in the upper half of the first octet: 0x45 gives
  // 4, hence IPv4. The check for an empty frame must come first, or that octet would be read out
  // of bounds.
  Testing::Octets bytes(sizeof(Pelix::EthHdr));
  Pelix::mutableOverlay<Pelix::EthHdr>(bytes)->typeIs(
      !packet.frame.empty() && packet.frame[0] >> 4 == 4 ? Pelix::EthType::ip
                                                         : Pelix::EthType::ip6);
  bytes.insert(bytes.end(), packet.frame.begin(), packet.frame.end());
  return Testing::Frame::decode(bytes);
}

// Each entry of the engine is one of a session that the agent holds, to the same peer, and each
// session that the agent believes to send or to time has its entry.
void expectEntriesOfSessions(Supervisor const& supervisor) {
  SCOPED_TRACE(supervisor.standby() ? "standby" : "active");
  std::map<U32, Switch::Session> byDisc;
  for (auto const& entry : supervisor.statusPeer()->peerStatus()) {
    Switch::Session const& session = entry.second;
    byDisc[session->localDisc()] = session;
    // A session can own two entries, one for control packets and one for echoes, and zero means
    // that it has no echo discriminator.
    if (session->echoDisc() != 0) {
      byDisc[session->echoDisc()] = session;
    }
  }
  Tickdu::Engine const& engine = supervisor.engine.core();
  auto const& tx = engine.transmitter().packets();
  auto const& rx = engine.detector().sessions();
  for (auto const& [disc, packet] : tx) {
    auto const owner = byDisc.find(disc);
    if (owner == byDisc.end()) {
      ADD_FAILURE() << "The engine sends for discriminator " << disc << ", which is no session's";
      continue;
    }
    auto const frame = frameOf(packet);
    Bfd::Peer const& peer = owner->second->peer();
    // Only the control entry must be addressed to the peer; for an echo entry it is enough that a
    // session owns it.
    if (disc == owner->second->localDisc() && (!frame || frame->dst != peer.ip)) {
      ADD_FAILURE() << "The engine sends for " << peer.stringValue() << " under discriminator "
                    << disc << " to " << (frame ? frame->dst.stringValue() : "an unreadable frame");
    }
  }
  for (auto const& [disc, session] : rx) {
    if (!byDisc.contains(disc)) {
      ADD_FAILURE() << "The engine times discriminator " << disc << ", which is no session's";
    }
  }
  // The standby is checked in one direction only: its entries must belong to sessions, but its
  // sessions need not have entries.
  if (supervisor.standby()) {
    return;
  }
  for (auto const& entry : supervisor.statusPeer()->peerStatus()) {
    Switch::Session const& session = entry.second;
    U32 const disc = session->localDisc();
    if (session->asyncSending() && !tx.contains(disc)) {
      ADD_FAILURE() << "The engine does not send for " << session->peer().stringValue() << " ("
                    << disc << ")";
    }
    if (session->asyncReceiving() && !rx.contains(disc)) {
      ADD_FAILURE() << "The engine does not time " << session->peer().stringValue() << " (" << disc
                    << ")";
    }
  }
}

} // namespace

void expectAgreement(Network const& network, Side side) {
  SCOPED_TRACE(network[side].name());
  Totals totals;
  for (Conversation const& conversation : network.conversations) {
    if (!network.requesters(side, conversation).empty()) {
      expectRequested(network, side, conversation, totals);
    }
  }
  // A failed assertion cuts the counting short, and comparing partial totals would only add
  // misleading failures. HasFailure covers the whole test so far, so an earlier failure on the
  // other switch skips this too. The entries are checked regardless, as they do not depend on the
  // totals.
  if (!testing::Test::HasFailure()) {
    expectTotals(network[side], totals);
  }
  for (Supervisor const* const supervisor : supervisorsOf(network[side])) {
    expectEntriesOfSessions(*supervisor);
  }
}

std::vector<U32> discriminatorsInUse(Switch const& here) {
  // The result is a copy, so a caller can take it while sessions exist and hand it to
  // expectNothingLeft once they are gone.
  std::vector<U32> discs;
  for (auto const& entry : discriminatorsOf(here).usedDiscriminator()) {
    discs.push_back(entry.first);
  }
  return discs;
}

void expectNothingLeft(Switch const& here, std::vector<U32> const& formerDiscriminators) {
  SCOPED_TRACE(here.name() + ", with nothing requested");
  expectTotals(here, {});
  EXPECT_EQ(discriminatorsOf(here).peerToDiscMap().size(), 0U);
  for (Supervisor const* const supervisor : supervisorsOf(here)) {
    SCOPED_TRACE(supervisor->standby() ? "standby" : "active");
    Vigil::SessionDemux const& demux = *supervisor->agent().sessionDemuxSm();
    // Counting the old discriminators that still lead to a session catches a demultiplexer entry
    // that outlived its session, which the sizes of the other maps would not show.
    EXPECT_EQ(std::ranges::count_if(formerDiscriminators,
                                    [&](U32 disc) { return bool(demux.sessionSm(disc)); }),
              0);
    EXPECT_EQ(supervisor->configPeer()->peerConfig().size(), 0U);
    EXPECT_EQ(supervisor->configPeer()->intfToPeerConfigMap().size(), 0U);
    EXPECT_EQ(supervisor->statusPeer()->intfToPeerMap().size(), 0U);
    EXPECT_EQ(supervisor->entity<Bfd::OperInfoPeer>("bfd/status/peerOper")->peerOperInfo().size(),
              0U);
  }
}

// Two values are never free, because they are never a session's.
void expectNoDiscriminators(Switch const& here) {
  EXPECT_EQ(discriminatorsOf(here).usedDiscriminator().size(), 2U) << here.name();
}

} // namespace Sim
