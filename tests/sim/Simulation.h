// One run from one seed: a random configuration, random events, and then the two questions of
// whether the switches agree with their configuration and whether they let go of everything.
// Most events are ones that no session may notice; the others declare themselves as causes.
#pragma once

#include <set>

#include "sim/Causes.h"
#include "sim/Timing.h"

namespace Sim {

class Simulation {
public:
  // With `narrate`, it prints every event and transition as it happens.
  explicit Simulation(U64 seed, bool narrate = false);

  // Stops at the first failure, which it reports to the running test.
  void run();

  // The steps of `run`.
  void setUp();
  void disturb();
  void recover();
  void withdrawEverything();
  void pass(Time duration);

  // An event that a test may also stage by itself: the switch is admin down until it is lifted.
  void shutDown(Side side);

  Network network;
  std::vector<std::string> story;

private:
  using Action = std::function<void()>;

  bool someEchoWaits() const;
  using Event = void (Simulation::*)(Side);

  static constexpr Time storeLag = 21ms;

  // ---- Simulation.cpp ----

  U64 below(U64 limit) { return random_() % limit; }
  bool oneIn(U64 odds) { return below(odds) == 0; }
  Time upTo(std::chrono::milliseconds limit) { return 1ms * below(limit.count() + 1); }
  template <class Range> auto& anyOf(Range& range) { return range[below(std::size(range))]; }
  template <class T> T anyOf(std::initializer_list<T> list) {
    return list.begin()[below(list.size())];
  }
  Bfd::BfdIntfConfig anyIntervals();

  void tell(std::string const& text);
  void judge();
  void announce(std::string const& event);
  // A condition that lasts until a later step ends it. Nothing happens if one of its name is in
  // force, so faults that would undo each other share a name.
  void impose(std::string const& name, std::string const& detail, Causes::Scope scope,
              Action const& begin, Action end);
  void lift(std::string name);
  std::vector<Event> chooseEvents();
  bool away(Side side) const;
  // Told of each control packet that reaches the side's active engine.
  void noteArrival(Side side, Testing::Frame const& frame);

  // ---- WireFaults.cpp ----

  void cutCable(Side side);
  void cutUntilDetected(Side side);
  void loseHeavily(Side side);
  void loseLightly(Side side);
  void duplicate(Side side);
  void delay(Side side);
  void dropCarrier(Side side);
  Causes::Scope over(Link const& link, Link::Cable const& cable);
  // Echo is on at either end, or has only just gone off.
  bool echoed(Link const& link) const;

  // ---- Changes.cpp ----

  void removeAddress(Side side);
  void addForeignAddress(Side side);
  void forgetNeighbours(Side side);
  void removeInterface(Side side);
  void moveInterface(Side side);
  void removePort(Side side);
  void removeVrf(Side side);
  void changeIntervals(Side side);
  void toggleEcho(Side side);
  void changeMode(Side side);
  void toggleRequest(Side side);
  void withdrawnSilently(Side side, Conversation const& conversation);
  void applyAcl(Side side);

  // ---- ProcessFaults.cpp ----

  void restartAgent(Side side);
  void keepAgentDead(Side side);
  void stallAgent(Side side);
  void overflowSocket(Side side);
  void replaceEngine(Side side);
  void stopAndStart(Side side);
  void renewStandby(Side side);
  void switchOver(Side side);
  Testing::Supervisor::Unsaved anyFateOfUnsaved(Side side);
  bool negotiating(Conversation const& conversation) const;
  static Causes::Scope rollBack(Side side, Conversation const& conversation);

  std::mt19937_64 random_;
  bool const narrate_;
  Causes causes_{network, [this](std::string const& text) { tell(text); }};
  std::map<std::string, Action> inForce_;
  std::map<Link const*, Time> echoEnded_;       // when echo was last turned off on either side
  std::map<Link const*, Time> settingsChanged_; // intervals, echo or mode, on either side
  std::array<int, 2> savedRouteRequests_{};
  std::array<bool, 2> storeIsStale_{};
  std::array<std::set<Conversation const*>, 2> staleConversations_;
  std::map<U32, Time> lightlyLost_; // when a session last lost a packet to light loss
  std::array<Time, 2> lastRead_{};  // the end of the last pass in which the agent read its engine
  // When light loss last took a packet of the link that said AdminDown.
  std::map<Link const*, Time> adminDownLost_;
  // The last withdrawal of each conversation that ended it: by which side, and when that side
  // began to say AdminDown. One made while its agent is dead is said by the next process, and
  // until that starts the time is `Time::max()`.
  std::map<Conversation const*, std::pair<Side, Time>> withdrawals_;
  // The same of each side's last admin shutdown, which withdraws every conversation.
  std::array<Time, 2> shutDowns_{Time::min(), Time::min()};
  // When a neighbour's AdminDown of each conversation reached the side's engine, since the side
  // last took over with an engine of its own.
  std::array<std::map<Conversation const*, std::vector<Time>>, 2> adminDownsArrived_;
  // Tunnels withdrawn where they cannot say AdminDown, whose neighbour has yet to time them out.
  std::map<Conversation const*, Causes::Cause*> silentlyWithdrawn_;
  // The links on which a side could not make the frames of some sessions, lately or now: those of
  // per-link members only, which are addressed to the neighbour's MAC address on their aggregate,
  // or all, for want of a source address. Until when, or `Time::max()` while it lasts. Meanwhile
  // such a session sends nothing once its state has changed, for the agent takes back a frame that
  // claims a state that the session has left, and its neighbour sees it as a silent link.
  struct Unframed {
    bool perLinkOnly;
    Time until = Time::max();
  };
  std::array<std::map<Link const*, Unframed>, 2> unframed_;
  Time unframedUntil(Side side, Bfd::Peer const& peer) const;
  // The neighbour of a tunnel withdrawn while its agent was away times it out whenever its timer
  // ends, which a new process or a takeover may have started afresh.
  Timing timing_{network,
                 [this](Side side, Bfd::Peer const& peer) {
                   return silentlyWithdrawn_.contains(&network.conversationOf(side, peer));
                 },
                 [this](Side side, Bfd::Peer const& peer) { return unframedUntil(side, peer); }};
};

} // namespace Sim
