#include "agent/Vigil.h"
#include "state/Interface.h"
#include "state/Ip.h"
#include "state/KernelNetInfo.h"
#include "support/Parsed.h"
#include "support/Rig.h"

namespace Testing {
namespace {

using enum Bfd::BfdDiagnostics;
using Bfd::PerlinkMode;
using Pelix::AddressFamily;
using testing::Each;
using testing::Field;
using testing::SizeIs;

class Switchover : public TwoSwitches {
protected:
  Supervisor& addStandby(std::function<void()> const& beforeAgent = {}) {
    Supervisor& standby = left.addStandby(beforeAgent);
    clock.advance(1s);
    return standby;
  }

  static std::pair<U64, U64> held(PacketEngine& engine) {
    return {engine.counters().txPackets, engine.counters().rxSessions};
  }

  std::map<Bfd::Peer, Bfd::BfdDiscriminator> discriminators() const {
    std::map<Bfd::Peer, Bfd::BfdDiscriminator> all;
    for (auto const& session : left.sessions()) {
      all[session->peer()] = session->localDisc();
    }
    return all;
  }

  // What the agent last asked the engine to send for that discriminator: the request and its frame.
  static Octets lastTxSet(PacketEngine const& engine, Bfd::BfdDiscriminator disc) {
    Octets last;
    for (EngineMessage const& message : engine.requests) {
      auto const* const tx = message.as<Vigil::BfdMsgTxSetPacket>();
      if (tx != nullptr && tx->discriminator() == disc) {
        last.assign(message.bytes.begin() + sizeof(nlmsghdr), message.bytes.end());
      }
    }
    return last;
  }

  // The standby takes over with `meanwhile` between its two steps, and a new one soon after it.
  void takeOverTwice(std::function<void()> const& meanwhile) {
    left.failActive();
    left.supervisor().beginTakeOver();
    meanwhile();
    left.supervisor().finishTakeOver();
    clock.advance(50ms);
    left.addStandby();
    clock.advance(60ms);
    left.switchOver();
  }

  // The active supervisor dies, and the session's request goes before the standby takes over.
  // Returns the session's discriminator.
  U32 withdrawAsTheActiveDies() {
    bringUp();
    addStandby();
    Bfd::Peer const peer = left.session()->peer();
    U32 const disc = left.session()->localDisc();
    left.failActive();
    left.withdraw(peer);
    return disc;
  }

  // The active supervisor dies, and the standby notices a little later.
  void failOver() {
    left.failActive();
    clock.advance(200ms);
    left.supervisor().beginTakeOver();
    clock.advance(100ms);
    left.supervisor().finishTakeOver();
    clock.advance(10s);
  }
};

TEST_F(Switchover, NeighboursNeverKnow) {
  addLink("eth2", 2, "red");
  addAggregate("po1", 3, PerlinkMode::perLink, {"eth11", "eth12"});
  addAggregate("po2", 4, PerlinkMode::rfc7130, {"eth21", "eth22"}, "red");
  addStandby();
  for (char const* intf : {"eth1", "eth2", "po1", "po2"}) {
    requestBothWays(intf, AddressFamily::ipv4);
    requestBothWays(intf, AddressFamily::ipv6);
  }
  bringUp();
  auto const before = discriminators();

  // The second time, the standby comes late and finds everything there.
  for (int round = 0; round < 2; ++round) {
    Supervisor& standby = left.standby() ? *left.standby() : addStandby();
    EXPECT_EQ(held(standby.engine), held(left.engine()));
    EXPECT_EQ(standby.engine.counters().sent, 0);
    failOver();
    EXPECT_EQ(left.flaps() + right.flaps(), 0);
    EXPECT_EQ(discriminators(), before);
    EXPECT_THAT(left.supervisor().kernel->routes, SizeIs(2));
  }

  wire.cut();
  clock.advance(900ms);
  EXPECT_THAT(left.session(), IsDown(controlDetectionTimeExpired));
}

TEST_F(Switchover, MirroredPacketsAloneKeepTheNeighbourUp) {
  left.config.debug.sequenceNumbers = true;
  bringUp();
  addStandby();
  left.failActive();
  left.supervisor().beginTakeOver();
  clock.advance(10s);
  EXPECT_EQ(right.flaps(), 0);
}

TEST_F(Switchover, ANeighbourThatDiesMeanwhileIsFoundOut) {
  bringUp();
  addStandby();
  wire.cut();
  failOver();
  EXPECT_THAT(left.session(), IsDown(controlDetectionTimeExpired));
}

TEST_F(Switchover, EchoAndTunnelsComeBackAfterwards) {
  left.echoIs("eth1", true);
  requestBothWays();
  left.requestTunnel("169.254.0.2", "169.254.0.1", "10.0.0.2", "10.0.0.1");
  right.requestTunnel("169.254.0.1", "169.254.0.2", "10.0.0.1", "10.0.0.2");
  bringUp();
  addStandby();
  failOver();
  EXPECT_TRUE(left.allUp() && right.allUp());
  EXPECT_TRUE(left.session()->echoActive());
}

// The standby may take its time: once its engine speaks, no neighbour waits for the agent, not
// even through a tunnel, whether or not the tunnel is listed under an interface.
class SlowTakeOver : public Switchover, public testing::WithParamInterface<char const*> {};

INSTANTIATE_TEST_SUITE_P(Switchover, SlowTakeOver, testing::Values("", "eth2"),
                         [](auto const& info) {
                           return *info.param == '\0' ? "Unlisted" : "ListedUnderAnInterface";
                         });

TEST_P(SlowTakeOver, LosesNoTunnel) {
  addLink("eth2", 2);
  requestBothWays();
  Bfd::Peer const tunnel =
      left.requestTunnel("169.254.0.2", "169.254.0.1", "10.0.0.2", "10.0.0.1", "vxlan", GetParam());
  right.requestTunnel("169.254.0.1", "169.254.0.2", "10.0.0.1", "10.0.0.2", "vxlan", GetParam());
  bringUp();
  Supervisor& standby = addStandby();
  EXPECT_EQ(held(standby.engine), held(left.engine()));
  Bfd::BfdDiscriminator const disc = left.session(tunnel)->localDisc();
  EXPECT_EQ(lastTxSet(standby.engine, disc), lastTxSet(left.engine(), disc));

  left.failActive();
  clock.advance(200ms);
  standby.beginTakeOver();
  clock.advance(3s);
  standby.finishTakeOver();
  clock.advance(10s);
  EXPECT_EQ(right.flaps(), 0);
  EXPECT_TRUE(left.allUp() && right.allUp());
}

TEST_F(Switchover, ADeletedEntryStaysDeleted) {
  bringUp();
  Supervisor& standby = addStandby();
  wire.cut();
  clock.advance(2s);
  ASSERT_EQ(held(standby.engine), std::pair(U64{1}, U64{0}));

  standby.entity<KernelNetInfo::Status>("kni/ns/default/status")->ifIndexIs("eth1", 99);
  EXPECT_EQ(bodies<Vigil::BfdMsgTxSetPacket>(standby.engine.requests).back().ifIndex(), 99);
  EXPECT_EQ(standby.engine.counters().rxSessions, 0);

  left.withdraw(left.session()->peer());
  clock.advance(30s);
  EXPECT_EQ(held(standby.engine), std::pair(U64{0}, U64{0}));
}

TEST_F(Switchover, AnEntryWaitsForItsDiscriminator) {
  bringUp();
  Supervisor& standby = addStandby();
  Bfd::TxSetPacketEntry entry = standby.mirror()->tx(left.session()->localDisc());
  entry.localDisc = entry.header = 77;
  entry.peer = left.peer("10.0.0.7");
  auto const status = standby.statusPeer()->peerStatusIs(entry.peer, Bfd::OperSessionType::normal);
  standby.mirror()->txIs(entry);
  EXPECT_EQ(status->localDisc(), 0);
  EXPECT_EQ(standby.engine.counters().txPackets, 1);

  status->localDiscIs(77);
  EXPECT_EQ(standby.engine.counters().txPackets, 2);
}

// Members send from their aggregate's address, which may be missing when the standby starts. The
// active side's record of the member may then be the same as before.
TEST_F(Switchover, AMemberIsProgrammedWhenItsAggregateHasAnAddressAgain) {
  addAggregate("po1", 3, PerlinkMode::rfc7130, {"eth11", "eth12"});
  left.addAddress("po1", "fe80::1/64");
  right.addAddress("po1", "fe80::2/64");
  introduce(left, right, "po1");
  left.request("fe80::2", "po1");
  right.request("fe80::1", "po1");
  bringUp();
  left.kill();
  left.removeAddress("po1", "fe80::1/64");
  left.start();
  Supervisor& standby = addStandby();
  left.addAddress("po1", "fe80::1/64");
  ASSERT_TRUE(runUntil([&] { return left.allUp(); }));
  clock.advance(1s);
  EXPECT_EQ(held(standby.engine), held(left.engine()));
}

// What a member's frame takes from its aggregate and its port may reach the standby after the
// active side's record of the member, which then need not change again. Each of these comes last
// in its turn.
struct LateInput {
  char const* name;
  PerlinkMode mode;
  void (*drop)(Switch& owner);
  void (*restore)(Switch& owner);
};

void PrintTo(LateInput const& input, std::ostream* out) {
  *out << input.name;
}

Pelix::IntfId const po1("po1");
std::array const ports{Pelix::IntfId("eth11"), Pelix::IntfId("eth12")};

template <class T> Zem::Ptr<T> standbyInput(Switch& owner, std::string_view path) {
  return owner.standby()->entity<T>(path);
}

Zem::Ptr<Bfd::BfdLagConfig> po1Of(Switch& owner) {
  return standbyInput<Bfd::ConfigBfdLag>(owner, "bfd/config/lag")->bfdLagConfig(po1);
}

LateInput const lateInputs[] = {
    {"Membership", PerlinkMode::perLink,
     [](Switch& owner) {
       for (Pelix::IntfId const& port : ports) {
         po1Of(owner)->bfdReqPortDel(port);
       }
     },
     [](Switch& owner) {
       for (Pelix::IntfId const& port : ports) {
         po1Of(owner)->bfdReqPortIs(port, true);
       }
     }},
    {"PortAddress", PerlinkMode::perLink,
     [](Switch& owner) {
       for (Pelix::IntfId const& port : ports) {
         standbyInput<Interface::EthIntfStatusDir>(owner, "interface/status/eth/intf")
             ->intfStatusDel(port);
       }
     },
     [](Switch& owner) {
       for (Pelix::IntfId const& port : ports) {
         standbyInput<Interface::EthIntfStatusDir>(owner, "interface/status/eth/intf")
             ->intfStatusIs(port)
             ->addrIs(owner.device(port.stringValue()).mac);
       }
     }},
    {"AddressInUse", PerlinkMode::perLink,
     [](Switch& owner) { standbyInput<Ip::Status>(owner, "ip/status")->ipIntfStatusDel(po1); },
     [](Switch& owner) {
       standbyInput<Ip::Status>(owner, "ip/status")
           ->ipIntfStatusIs(po1)
           ->activeAddrWithMaskIs(parsed<Pelix::IpAddrWithMask>("10.0.3.1/24"));
     }},
    {"ConfiguredAddress", PerlinkMode::rfc7130,
     [](Switch& owner) { standbyInput<Ip::Config>(owner, "ip/config")->ipIntfConfigDel(po1); },
     [](Switch& owner) {
       standbyInput<Ip::Config>(owner, "ip/config")
           ->ipIntfConfigIs(po1)
           ->addrWithMaskIs(parsed<Pelix::IpAddrWithMask>("10.0.3.1/24"));
     }},
    {"Routing", PerlinkMode::rfc7130,
     [](Switch& owner) {
       standbyInput<Interface::AllIntfStatusDir>(owner, "interface/status/all")->intfStatusDel(po1);
     },
     [](Switch& owner) {
       standbyInput<Interface::AllIntfStatusDir>(owner, "interface/status/all")
           ->intfStatusIs(po1)
           ->forwardingModelIs(Interface::ForwardingModel::routed);
     }},
};

class StandbyMember : public Switchover, public testing::WithParamInterface<LateInput> {};

TEST_P(StandbyMember, IsProgrammedWhicheverInputComesLast) {
  addAggregate("po1", 3, GetParam().mode, {"eth11", "eth12"});
  requestBothWays("po1");
  bringUp();
  Supervisor& standby = addStandby([&] { GetParam().drop(left); });
  ASSERT_LT(held(standby.engine).first, held(left.engine()).first);
  GetParam().restore(left);
  EXPECT_EQ(held(standby.engine), held(left.engine()));
}

INSTANTIATE_TEST_SUITE_P(Switchover, StandbyMember, testing::ValuesIn(lateInputs),
                         [](auto const& info) { return std::string(info.param.name); });

// The frame that the standby's engine holds goes out the moment it takes over.
TEST_F(Switchover, AStandbysMemberFollowsItsPortsNewMac) {
  addAggregate("po1", 3, PerlinkMode::perLink, {"eth11", "eth12"});
  requestBothWays("po1");
  bringUp();
  Supervisor& standby = addStandby();
  Pelix::EthAddr const moved{2, 0, 0, 0x99, 0, 11};
  standby.engine.requests.clear();
  left.device("eth11").mac = moved;
  left.apply();
  clock.advance(1s);
  std::optional<Frame> held;
  for (EngineMessage const& message : standby.engine.requests) {
    auto const* const tx = message.as<Vigil::BfdMsgTxSetPacket>();
    if (tx != nullptr && tx->ifIndex() == standby.ifIndexOf(left.device("eth11"))) {
      auto const frame = message.bytes.begin() + sizeof(nlmsghdr) + sizeof *tx;
      held = Frame::decode(Octets(frame, message.bytes.end()));
    }
  }
  ASSERT_TRUE(held);
  EXPECT_EQ(held->srcMac, moved);
}

TEST_F(Switchover, AStandbyIgnoresASessionFailure) {
  bringUp();
  Supervisor& standby = addStandby();
  Vigil::BfdMessage<Vigil::BfdMsgSessionFailure> failure;
  failure.body.headerIs(left.session()->localDisc());
  Pelix::Bytes const bytes = Pelix::bytesOf(failure);
  standby.engine.inject("default", {bytes.begin(), bytes.end()});
  failOver();
  EXPECT_EQ(left.flaps() + right.flaps(), 0);
}

TEST_F(Switchover, ServesItsOwnVrfsWhateverTheOtherSidePublished) {
  addLink("eth2", 2, "red");
  requestBothWays("eth2");
  requestBothWays("eth1");
  bringUp();
  Supervisor& standby = addStandby();
  left.failActive();
  standby.beginTakeOver();
  L3::VrfName const red("red");
  standby.statusPeer()->vrfNsMapDel(red);
  standby.statusPeer()->vrfNsMapIs(L3::VrfName("blue"), Pelix::NamespaceName("blue"));
  standby.entity<Ip::AllVrfStatusLocal>(standby.cellPath("ip/vrf/status/local"))
      ->vrfDel(L3::VrfName::defaultVrf());
  standby.finishTakeOver();
  clock.advance(10s);

  EXPECT_EQ(standby.statusPeer()->vrfNsMap(red).stringValue(), "red");
  EXPECT_TRUE(left.allUp());
  EXPECT_EQ(right.flaps(), 0);
}

TEST_F(Switchover, SessionsOfAVrfThatTheStandbyLacksWaitForIt) {
  addLink("eth2", 2, "red");
  requestBothWays("eth1");
  requestBothWays("eth2");
  bringUp();
  Supervisor& standby = addStandby();
  auto const red = standby.entity<Ip::AllVrfStatusLocal>(standby.cellPath("ip/vrf/status/local"))
                       ->vrf(L3::VrfName("red"));
  red->stateIs(Ip::VrfState::deleting);
  failOver();
  EXPECT_THAT(right.sessions(), testing::ElementsAre(IsUp(), IsDown()));

  red->stateIs(Ip::VrfState::active);
  clock.advance(10s);
  EXPECT_TRUE(left.allUp() && right.allUp());
  EXPECT_EQ(right.flaps(), 1);
}

TEST_F(Switchover, ASessionThatWasEndingIsNotLeftBehind) {
  bringUp();
  addStandby();
  left.withdraw(left.session()->peer());
  clock.advance(100ms);
  ASSERT_EQ(left.standby()->engine.counters().txPackets, 1);
  failOver();
  EXPECT_EQ(held(left.engine()), std::pair(U64{0}, U64{0}));
  EXPECT_TRUE(left.supervisor().mirror()->tx().empty());
  EXPECT_TRUE(left.supervisor().agent().globalDiscriminatorStore()->peerToDiscMap().empty());
}

// The old active dies before its AdminDown reaches the neighbour. The engine of the new one must
// say AdminDown for the rest of the hold, not Up again, and then let it go. A standby that starts
// during the hold finds the session gone from the status, and knows it only by its packet.
class WithdrawnHold : public Switchover, public testing::WithParamInterface<bool> {
protected:
  // Left withdraws while right cannot hear it, `meanwhile` happens during the hold, and the
  // standby, started before the withdrawal or during the hold, takes over.
  void withdrawAndFailOver(std::function<void()> const& meanwhile = {}) {
    bool const standbyFirst = GetParam();
    bringUp();
    if (standbyFirst) {
      addStandby();
    }
    right.transitions.clear();
    left.sent.clear();
    wire.toRight.cut = true;
    left.withdraw(left.session()->peer());
    clock.advance(50ms);
    if (meanwhile) {
      meanwhile();
    }
    clock.advance(50ms);
    if (!standbyFirst) {
      left.addStandby();
      clock.advance(100ms);
    }
    wire.toRight.cut = false;
    failOver();
    EXPECT_THAT(right.session(), IsDown(neighborSignaledSessionDown));
    EXPECT_EQ(right.flaps(), 1);
    EXPECT_FALSE(left.sent.empty());
    for (Frame const& frame : left.sent) {
      EXPECT_EQ(frame.bfd.stateEnum(), Bfd::OperState::adminDown);
    }
    EXPECT_EQ(held(left.engine()), std::make_pair(U64{0}, U64{0}));
    EXPECT_TRUE(left.supervisor().mirror()->tx().empty());
  }
};

INSTANTIATE_TEST_SUITE_P(Switchover, WithdrawnHold, testing::Bool(), [](auto const& info) {
  return info.param ? "StandbyStartedBefore" : "StandbyStartedDuringTheHold";
});

TEST_P(WithdrawnHold, TheNeighbourHearsAdminDownAfterwards) {
  withdrawAndFailOver();
}

// A restart during the hold goes on sending its AdminDown from the engine, with no session to own
// the packet. A standby must still find that packet, or a take-over would end the hold in silence.
TEST_P(WithdrawnHold, AfterARestartDuringItTheTakeOverStillSaysAdminDown) {
  withdrawAndFailOver([&] { left.restart(); });
}

// The sessions come Up just before a takeover, late enough that the standby has followed them from
// the active side's store but not yet stored them itself. Taking over stores them, so an agent that
// is killed a moment later resumes them Up and tells its clients nothing.
TEST_F(Switchover, RestartJustAfterATakeOverResumesTheSessionsThatTheStandbyFollowed) {
  requestBothWays();
  left.addStandby();
  start();
  ASSERT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }));
  clock.advance(25ms);
  left.failActive(Supervisor::Unsaved::lost);
  left.supervisor().beginTakeOver();
  left.supervisor().finishTakeOver();
  clock.advance(2ms);
  left.supervisor().kill(Supervisor::Unsaved::lost);
  left.transitions.clear();
  left.start();
  clock.advance(3s);
  EXPECT_EQ(left.flaps(), 0);
  EXPECT_EQ(right.flaps(), 0);
}

// The neighbour withdraws just before a takeover, and the new active side is killed before its own
// store has caught up, so that it has the session stored Up. The next process ends it as it ended.
TEST_F(Switchover, SessionThatHeardAdminDownJustBeforeATakeOverEndsAsItDidAfterARestart) {
  bringUp();
  addStandby();
  right.withdraw(right.session()->peer());
  ASSERT_TRUE(runUntil([&] { return left.session()->status() == Bfd::OperState::down; }, 5ms));
  left.switchOver();
  clock.advance(5ms);
  left.supervisor().kill(Supervisor::Unsaved::lost);
  left.transitions.clear();
  left.start();
  auto const startedAt = clock.monotonic();
  clock.advance(3s);
  EXPECT_THAT(left.session(), IsDown(neighborSignaledSessionDown));
  EXPECT_THAT(left.transitions, Each(Field(&Switch::Transition::time, startedAt)));
}

// The active side's agent is dead when the request goes, so its engine goes on saying Up. The
// side that takes over finds neither request nor status, only that packet, and must end it as a
// withdrawal: AdminDown for a detection time, not silence.
TEST_P(WithdrawnHold, WhileTheActiveAgentIsDeadTheTakeOverSaysAdminDown) {
  bool const standbyFirst = GetParam();
  bringUp();
  if (standbyFirst) {
    addStandby();
  }
  right.transitions.clear();
  Bfd::Peer const peer = left.session()->peer();
  left.kill();
  clock.advance(1ms);
  left.withdraw(peer);
  clock.advance(5ms);
  if (!standbyFirst) {
    left.addStandby();
    clock.advance(60ms);
  }
  left.failActive();
  left.sent.clear();
  left.supervisor().beginTakeOver();
  left.supervisor().finishTakeOver();
  clock.advance(10s);
  EXPECT_THAT(right.session(), IsDown(neighborSignaledSessionDown));
  EXPECT_EQ(right.flaps(), 1);
  // Until the agent has read its engine, that engine repeats what the mirror last knew.
  auto const firstAdminDown = std::ranges::find_if(left.sent, [](Frame const& frame) {
    return frame.bfd.stateEnum() == Bfd::OperState::adminDown;
  });
  ASSERT_NE(firstAdminDown, left.sent.end());
  for (Frame const& frame : std::ranges::subrange(firstAdminDown, left.sent.end())) {
    EXPECT_EQ(frame.bfd.stateEnum(), Bfd::OperState::adminDown);
  }
  EXPECT_EQ(held(left.engine()), std::make_pair(U64{0}, U64{0}));
}

// The neighbour withdraws the session while our agent cannot read, and has stopped saying AdminDown
// by the time the agent reads its engine again, a while before the engine's timer runs out. Only
// our engine heard it, and the standby never will: the session must end as that packet said before
// a take-over, or the new engine's timer would call the silence a failure of the path.
class MissedAdminDown : public Switchover, public testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Switchover, MissedAdminDown, testing::Bool(), [](auto const& info) {
  return info.param ? "AgentKilled" : "ReportsLostToAnOverflow";
});

TEST_P(MissedAdminDown, TheSessionEndsAsItSaidBeforeATakeOver) {
  bool const killed = GetParam();
  bringUp();
  addStandby();
  left.transitions.clear();
  if (killed) {
    left.kill();
  } else {
    left.engine().holdReports = true;
  }
  right.withdraw(right.session()->peer());
  clock.advance(1s);
  if (killed) {
    left.start();
  } else {
    left.engine().overflow(Pelix::DEFAULT_NS);
    left.engine().holdReports = false;
  }
  clock.advance(100ms);
  failOver();
  EXPECT_THAT(left.session(), IsDown(neighborSignaledSessionDown));
  EXPECT_EQ(left.flaps(), 1);
}

// The neighbour withdraws while the standby is taking over, and has stopped saying AdminDown before
// the take-over ends. Only the new engine heard it, and its mirror could not act on it: the session
// must end as that packet said, or the next take-over's engine would call the silence a failure.
TEST_F(Switchover, AdminDownHeardDuringATakeOverEndsTheSession) {
  bringUp();
  addStandby();
  left.transitions.clear();
  takeOverTwice([&] {
    right.withdraw(right.session()->peer());
    clock.advance(5s);
  });
  clock.advance(10s);
  EXPECT_THAT(left.session(), IsDown(neighborSignaledSessionDown));
  EXPECT_EQ(left.flaps(), 1);
}

// The neighbour asks for a slower pace while the standby is taking over: its engine hears that, and
// holds to it, but only a mirror was there to read it. Unless its session learns of it, the next
// standby programs the pace before, and its engine, which never heard that neighbour, sends at it.
TEST_F(Switchover, SlowerPaceAskedDuringATakeOverOutlastsTheNextOne) {
  left.intervalsAre({50, 50, 3});
  right.intervalsAre({1000, 50, 3});
  bringUp();
  addStandby();
  takeOverTwice([&] {
    right.intervalsAre({1000, 1000, 3});
    EXPECT_TRUE(runUntil([&] { return right.sent.back().bfd.minRxIntvInMillisecond() == 1000; }));
    clock.advance(20ms);
  });
  left.sent.clear();
  clock.advance(3s);
  for (Zem::Nanoseconds const gap : periodicGaps(left.sent)) {
    EXPECT_GE(gap, 750ms);
  }
  EXPECT_EQ(left.session()->operTxInterval(), 1000);
  EXPECT_EQ(left.flaps() + right.flaps(), 0U);
}

// The active asks for a shorter interval and dies before it reads the neighbour's Final. The
// standby's engine sends that Poll from the moment it transmits, and the neighbour answers it while
// only mirrors read. That Final ends the Poll as well as one heard later, and with it the longer
// interval that the Poll held; the neighbour that then falls silent is found out by the shorter.
TEST_F(Switchover, FinalHeardDuringATakeOverEndsThePoll) {
  left.intervalsAre({50, 1000, 3});
  right.intervalsAre({50, 50, 3});
  bringUp();
  addStandby();
  wire.toLeft.cut = true;
  left.intervalsAre({50, 50, 3});
  clock.advance(20ms);
  ASSERT_TRUE(left.sent.back().bfd.poll());
  left.failActive();
  left.supervisor().beginTakeOver();
  wire.mend();
  clock.advance(300ms);
  left.supervisor().finishTakeOver();
  wire.cut();
  clock.advance(300ms);
  EXPECT_THAT(left.session(), IsDown(controlDetectionTimeExpired));
}

// The request goes while no agent reads, and the new active side forgets its peer at once; a
// restart then comes before that side has read its engine. The engine still sends the session's Up,
// and the next process has neither a request nor a peer for it: the neighbour must still hear a
// withdrawal, not a failure of the path.
TEST_F(Switchover, RequestWithdrawnJustBeforeATakeOverThatARestartCutsShortEndsWithAdminDown) {
  withdrawAsTheActiveDies();
  left.supervisor().beginTakeOver();
  left.supervisor().finishTakeOver();
  left.restart();
  clock.advance(3s);
  EXPECT_THAT(right.session(), IsDown(neighborSignaledSessionDown));
}

// A take-over finds the engine still sending the Up of a request that went while no agent read,
// and turns it to AdminDown for a detection time. A switchover in that while must go on saying it,
// even when a restart came first and lost the hold from the store: the next process finds the
// engine saying AdminDown already, and the standby has only the store to go by.
class AdminDownOfARequestThatATakeOverFoundGone : public Switchover,
                                                  public testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Switchover, AdminDownOfARequestThatATakeOverFoundGone, testing::Bool(),
                         [](auto const& info) { return info.param ? "Restarted" : "Stored"; });

TEST_P(AdminDownOfARequestThatATakeOverFoundGone, OutlastsTheNextTakeOver) {
  withdrawAsTheActiveDies();
  wire.toRight.drops = [](Frame const& frame) {
    return frame.bfd.stateEnum() == Bfd::OperState::adminDown;
  };
  left.supervisor().beginTakeOver();
  left.supervisor().finishTakeOver();
  if (GetParam()) {
    clock.advance(2ms);
    left.supervisor().kill(Supervisor::Unsaved::lost);
    left.start();
  }
  clock.advance(50ms);
  left.addStandby();
  clock.advance(60ms);
  left.switchOver();
  wire.mend();
  clock.advance(3s);
  EXPECT_THAT(right.session(), IsDown(neighborSignaledSessionDown));
}

// The active asks for a longer interval and dies before it reads the neighbour's Final, and the
// configuration goes back to the shorter one before the standby takes over. The neighbour answers
// the mirrored Poll, and slows down, while only mirrors read: that Final says nothing of the
// shorter interval, which the neighbour has yet to hear. Its agent is away when the standby takes
// over, so its engine goes on at the slower pace, and must not be timed out by the shorter one.
TEST_F(Switchover, FinalToTheMirroredPollLeavesAnIntervalChangedMeanwhileToItsOwnPoll) {
  left.intervalsAre({50, 50, 3});
  right.intervalsAre({50, 50, 3});
  bringUp();
  addStandby();
  wire.toLeft.cut = true;
  left.intervalsAre({50, 1000, 3});
  clock.advance(20ms);
  ASSERT_TRUE(left.sent.back().bfd.poll());
  left.failActive();
  left.intervalsAre({50, 50, 3});
  left.supervisor().beginTakeOver();
  wire.mend();
  clock.advance(1500ms);
  right.kill();
  left.supervisor().finishTakeOver();
  clock.advance(1s);
  right.start();
  clock.advance(3s);
  EXPECT_EQ(left.flaps() + right.flaps(), 0U);
}

// The request goes while no agent reads, and comes back as soon as the new active side has
// forgotten its peer, under another discriminator; a restart may then cut the take-over short. As
// when a withdrawn session is requested again, the new one must come Up and stay so: the old one's
// AdminDown, sent beside it, would take the neighbour Down each time it heard it.
class RequestedAgainAfterATakeOver : public Switchover, public testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Switchover, RequestedAgainAfterATakeOver, testing::Bool(),
                         [](auto const& info) { return info.param ? "Restarted" : "Reconciled"; });

TEST_P(RequestedAgainAfterATakeOver, ComesUpOnce) {
  U32 const first = withdrawAsTheActiveDies();
  left.supervisor().beginTakeOver();
  left.supervisor().finishTakeOver();
  left.request("10.0.0.2");
  ASSERT_NE(left.session()->localDisc(), first);
  if (GetParam()) {
    left.restart();
  }
  left.transitions.clear();
  right.transitions.clear();
  clock.advance(5s);
  EXPECT_TRUE(left.allUp() && right.allUp());
  EXPECT_EQ(left.flaps(), 0U);
  EXPECT_LE(right.flaps(), 1U);
}

TEST_F(Switchover, TheNewActiveCanBeRestarted) {
  requestBothWays();
  left.requestTunnel("169.254.0.2", "169.254.0.1", "10.0.0.2", "10.0.0.1");
  right.requestTunnel("169.254.0.1", "169.254.0.2", "10.0.0.1", "10.0.0.2");
  bringUp();
  addStandby();
  failOver();
  right.transitions.clear();
  left.restart();
  clock.advance(10s);
  EXPECT_TRUE(left.allUp());
  EXPECT_EQ(right.flaps(), 0);
}

} // namespace
} // namespace Testing
