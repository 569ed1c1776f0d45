// The judge of when sessions fall and how fast they send, from the packets themselves: a Down that
// comes before the detection time has passed since the neighbour's last packet, a session still Up
// or Init well after it, and a pace that the neighbour did not ask for. The simulation owns it.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "sim/Network.h"

namespace Sim {

class Timing {
public:
  // `mayBeLate` names the sessions whose Down need not follow the neighbour's silence closely.
  // `unframedUntil` tells until when a session of the side could not make its frame, for want of
  // an address or a neighbour: `Time::max()` while it cannot, and `Time::min()` if nothing kept it.
  Timing(Network& network, std::function<bool(Side, Bfd::Peer const&)> mayBeLate,
         std::function<Time(Side, Bfd::Peer const&)> unframedUntil);

  // The side's engine has started its timers afresh, or its agent was away and could tell no one:
  // the silence before now is not held against it.
  void startsAfresh(Side side);
  // The side's agent has died, or its active side has failed, having stored what it heard until
  // `storedUntil`: the next process to resume knows no later packet but by its engine's replay.
  void dies(Side side, Time storedUntil);
  // The side's agent has just started, or its standby has just become active, and published what
  // it resumed from: what was stored, and then what its engine replayed.
  void resumes(Side side);
  // A takeover lost what the side had yet to store of these conversations since `lostSince`, such
  // as intervals just agreed: for an aftermath, their sessions may time out by what the standby
  // knew.
  void forgets(Side side, std::set<Conversation const*> conversations, Time lostSince);
  // The side's standby has taken over with an engine of its own, which has heard nothing that the
  // neighbours said before; the agent before it last read its engine at `lastRead`.
  void takesOver(Side side, Time lastRead);
  // The last Final that a session of the conversation sent, on either side, as far as the packets
  // judged so far tell.
  Time lastFinalIn(Conversation const& conversation) const;
  // Takes the switches' transitions without consuming them, and fails the test for each Down that
  // is too early or too late, and for each pace outside the bounds.
  void judge();

  // What a packet said, and when it was seen.
  struct Packet {
    Time time;
    U32 myDisc;
    U32 yourDisc;
    Bfd::OperState state;
    bool poll;
    bool final;
    U8 mult;
    U32 minTx; // microseconds
    U32 minRx;
    U32 echoRx;
    U8 diag;
  };
  // The packets of one session, as one side sent them or heard them.
  struct Record {
    Packet last;
    U32 previousMinRx = 0; // what it required before its last change, and when that was
    Time minRxChanged = Time::min();
    // What it required from each change on, the first packet's included, oldest first.
    std::vector<std::pair<Time, U32>> minRxFrom;
    U32 previousMinTx = 0; // the same of what it desired
    Time minTxChanged = Time::min();
    // What it desired, and its multiplier, from each change of either on, oldest first.
    std::vector<std::pair<Time, std::pair<U32, U8>>> desiredFrom;
    // Of our own: the neighbour's discriminator that it named, from each change to another one on.
    std::vector<std::pair<Time, U32>> namedFrom;
    Time lastFinal = Time::min();
    // Of our own: the most that they required since the neighbour's last Final that ended a Poll,
    // and the Polls that carried what they require now, since our agent was last away.
    U32 unsettledMinRx = 0;
    int pollsOfNow = 0;
    Time pollsCountedFrom = Time::min();
    U32 framedMinRx = 0;          // of our own: what the agent last handed its engine to send
    Time saidSince = Time::min(); // the first packet that said what the last one says
    Time upFrom = Time::max();    // the first of the Up packets that end it, if the last says Up
    int lastStart = 0;            // the side's fresh starts before the last packet
    int previousStart = 0;        // and before the one before it
    // Of the neighbour's: when it last said anything but Up after Up while no agent of ours read,
    // if it has not said Up since and no agent of ours has read a packet of it since.
    Time fellUnread = Time::max();
    // Of the neighbour's: its first packet since our side's last take-over that lost the store,
    // and the moment as of which what it required is what our store held at the last such
    // take-over, if it had spoken by then.
    Time firstSinceLoss = Time::min();
    Time storedAsOf = Time::max();

    // What it required, or desired and its multiplier, until just before `at`, as far as its
    // packets tell.
    U32 requiredBefore(Time at) const;
    // The least and the most that it required at any moment from `from` on.
    std::pair<U32, U32> requiredSince(Time from) const;
    std::pair<U32, U8> desiredBefore(Time at) const;
    // The least that it desired at any moment from `from` on.
    U32 leastDesiredSince(Time from) const;
    // What it required from `at` on, as far as its packets tell, a change at that instant included.
    U32 requiredAsOf(Time at) const;
  };

private:
  // A fall as its earliness is judged: when the session expired, and what it had heard and sent by
  // then.
  struct Fall {
    Time at;
    Record heard;
    Record sent;
    Time afresh; // the side's last fresh start by then
    // The neighbour's last packet by then said Up, and had it come Up unheard since `afresh`, its
    // packets since had not asked for as long a detection time as it had been Up.
    bool neighbourUp;
  };

  struct Event {
    Side side;
    bool sent; // by `side`, or else heard by it
    Packet packet;
    bool framed = false;        // only handed to `side`'s engine, which may send it at any moment
    int start = 0;              // the fresh starts of `side` before it
    std::vector<U32> elsewhere; // our sessions that cannot take it, on other ports of its aggregate
    bool unread = false;        // heard while no agent of `side` read its engine
    // Not a packet but a requirement of ours that the agent has put in force where no frame of the
    // session could be made to carry it, in `packet.minRx`; of that peer's session.
    bool adopted = false;
    Bfd::Peer peer{};
  };

  void note(Event const& event);
  // Before a packet that names none goes into what the neighbour's packets that name none have
  // told so far, gives each session of ours that cannot take it, on another port of its aggregate,
  // a record of its own of what it heard until then. `all` is every packet of the neighbour's.
  void keepApart(Event const& event, Record const& all, bool isNew);
  void noteFramed(Event const& event);
  // The agent hands its engine a detection timer.
  void noteTimer(Side side, Vigil::BfdMsgRxSetSession const& timer);
  void noteAdopted(Event const& event);
  // Our packet follows the one before it on the wire, and may be the Down of an expiry.
  void noteExpiry(Side side, Record const& ours, Packet const& packet);
  // Whether a packet at `at` counts towards ending the Poll of what our packets require now.
  bool countPollsOfNow(Side side, Record& ours, Time at) const;
  // A fall that is back to Up at once as the agent resumes is the republication of what was
  // stored, which no one sees.
  void judge(Side side, Switch::Transition const& transition, bool republished);
  void judgeEarliness(Side side, Switch::Transition const& transition, Fall const& fall);
  // What goes into a fall's `neighbourUp`, as the neighbour's packets by `at` tell it.
  bool neighbourUpAt(Side side, Record const& heard, Record const& sent, Time at) const;
  void judgePace(Side side, Record const& before, Packet const& now);
  void judgeSilence(Side side);
  // Our own session that is Init or Up, and has sent nothing for longer than any pace allows.
  void judgeMuteness(Side side, Switch::Session const& session);
  // The neighbour's last packet to our session of that discriminator, and ours to it. Without the
  // neighbour's discriminator, it is the one that our last packet answered.
  std::pair<Record const*, Record const*> conversationOf(Side side, U32 disc,
                                                         U32 remoteDisc = 0) const;
  // The longest that the session may wait after the neighbour's last packet before it is Down: a
  // detection time and one interval, by what both sides asked for as far as a Poll has settled it.
  // `state` is our session's, or the one that it fell from.
  Time deadline(Side side, Record const& heard, Record const& sent, Bfd::Peer const& peer, Time at,
                Bfd::OperState state) const;
  // What the neighbour desires and its multiplier, or more where our side may time it out by what
  // it stored before a take-over.
  std::pair<U32, U8> storedDesire(Side side, Record const& heard) const;
  // What the neighbour desired and its multiplier as our session had heard them by `at`, from the
  // last of the neighbour's sessions that ours had named by then; nothing if it had named none.
  std::pair<U32, U8> desireHeardBy(Side side, Record const& sent, Time at) const;
  // The neighbour's packets that our session of that discriminator could take, or failing a
  // record of those, all of the neighbour's.
  Record const* heardBy(Side side, U32 remoteDisc, U32 disc) const;
  // The neighbour's multiplier, as some process of ours that is left could know it, for our
  // session of that discriminator falling at `at`.
  U8 knownMultiplier(Side side, Record const& heard, U32 disc, Time at) const;
  bool denied(Side side, Bfd::Peer const& peer) const;
  // A take-over lost what the side had yet to store of the peer's conversation, and the aftermath
  // of that lasts at `at`.
  bool forgot(Side side, Bfd::Peer const& peer, Time at) const;
  // Some session of the side takes the packet.
  bool reaches(Side side, Testing::Frame const& frame) const;
  // Notes the member sessions of the side that wait for their neighbour's MAC address now.
  void noteUnaddressed(Side side);
  // Our member session of that discriminator was found waiting for it at `since` or later.
  bool unaddressedSince(Side side, U32 disc, Time since) const;
  // Our sessions that cannot take a packet that names none, for it came in on another port.
  std::vector<U32> onOtherPorts(Side side, Testing::Frame const& frame) const;
  std::string nameOf(Side side, U32 disc) const;

  Network& network_;
  std::function<bool(Side, Bfd::Peer const&)> const mayBeLate_;
  std::function<Time(Side, Bfd::Peer const&)> const unframedUntil_;
  std::vector<Event> events_;                  // since the last judgement
  std::array<std::map<U32, Record>, 2> heard_; // by the neighbour's discriminator
  // The same, as each session of ours could take them: by the neighbour's discriminator and ours
  // that they named, or 0 for those that named none.
  std::array<std::map<std::pair<U32, U32>, Record>, 2> heardBy_;
  std::array<std::map<U32, Record>, 2> sent_; // by our own
  // When each session of ours last came Up, by its discriminator.
  std::array<std::map<U32, Time>, 2> upSince_;
  // The last time that each session of ours said Down on the wire on a detection timeout, after
  // Up and not Up since, by its discriminator.
  std::array<std::map<U32, Fall>, 2> expired_;
  std::array<Time, 2> afresh_{};
  std::array<int, 2> starts_{};
  std::array<std::set<Time>, 2> resumed_{};
  // From the death of the side's agent to the next start: until when its store holds all that the
  // agent had heard.
  std::array<Time, 2> storedUntil_{Time::max(), Time::max()};
  // When the side last resumed, and until when what it resumed from held all that was heard.
  std::array<std::pair<Time, Time>, 2> resumedFrom_{};
  std::array<std::pair<std::set<Conversation const*>, Time>, 2> forgotten_{};
  std::array<Time, 2> lostSince_{}; // from when the last of those take-overs lost what it did
  std::array<Time, 2> lostAt_{};    // and when it did
  // What no agent read before each take-over: from when, and until it.
  std::array<std::vector<std::pair<Time, Time>>, 2> unread_{};
  // Our sessions whose detection timers the side's engine runs, as its agents asked, by our
  // discriminator; those that it ran as the last agent died; and those as the next one resumed
  // after that death, which its engine kept, or nothing if a take-over replaced that engine.
  std::array<std::set<U32>, 2> timed_;
  std::array<std::optional<std::set<U32>>, 2> timedAtDeath_;
  std::array<std::optional<std::set<U32>>, 2> timedAsResumed_;
  // When each member session of ours was last found waiting for its neighbour's MAC address, by
  // its discriminator.
  std::array<std::map<U32, Time>, 2> unaddressedAt_;
  // The VRF of each session of ours that the side's agent last held, by our discriminator.
  std::array<std::map<U32, L3::VrfName>, 2> vrfOf_;
};

} // namespace Sim
