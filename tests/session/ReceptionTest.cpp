/*
 * Checks how control packets and engine reports move the session's state, and which of them are
 * dropped. A test describes a packet with Control or builds a raw message body, delivers it
 * through the rig, and compares the status, the history, the log and the requests that follow. The
 * state table builds a new rig for each row, so that no row inherits state from the one before.
 */
#include "session/SessionRig.h"

namespace Testing {
namespace {

using enum OperState;
using Reception = SessionTest;
using ReceptionTable = SessionTableTest;

TEST_F(ReceptionTable, FollowsTheStateTable) {
  constexpr auto none = BfdDiagnostics::noDiagnostic;
  constexpr auto signalled = BfdDiagnostics::neighborSignaledSessionDown;
  constexpr auto shut = BfdDiagnostics::administrativelyDown;
  std::vector const neighborDown{HistoryEvent::neighborDown};
  std::vector const neighborShut{HistoryEvent::remoteAdminDown, HistoryEvent::neighborDown};
  struct Row {
    OperState local, received, next;
    BfdDiagnostics diag;
    std::vector<HistoryEvent> events;
  };
  // A row without events expects an empty history, which works because startIn() clears it. From
  // Down, a received Down leads to Init and an Init to Up, but an Up changes nothing, as the
  // neighbour cannot have finished a handshake with a session that is Down.
  for (Row const& row : std::vector<Row>{
           {adminDown, adminDown, adminDown, shut},
           {adminDown, down, adminDown, shut},
           {adminDown, init, adminDown, shut},
           {adminDown, up, adminDown, shut},
           {down, adminDown, down, none},
           {down, down, init, none},
           {down, init, up, none},
           {down, up, down, none},
           {init, adminDown, down, signalled, neighborShut},
           {init, down, init, none},
           {init, init, up, none},
           {init, up, up, none},
           {up, adminDown, down, signalled, neighborShut},
           {up, down, down, signalled, neighborDown},
           {up, init, up, none},
           {up, up, up, none},
       }) {
    SCOPED_TRACE(fmt::format("{} receives {}", row.local, row.received));
    SessionRig rig(manualClock);
    rig.startIn(row.local);
    rig.receive({.state = row.received});

    EXPECT_EQ(rig.status->status(), row.next);
    EXPECT_EQ(rig.status->peerState(), row.received);
    // Clients see AdminDown for a neighbour that is shut down, even where the session itself is
    // Down.
    EXPECT_EQ(rig.status->clientStatus().state, row.received == adminDown ? adminDown : row.next);
    // Ending in Down clears the remote discriminator, while AdminDown keeps it.
    EXPECT_EQ(rig.status->remoteDisc(), row.next == down ? 0 : remoteDisc);
    EXPECT_EQ(rig.status->asyncReceiving(), row.next == up);
    EXPECT_EQ(rig.last("txSet").pkt().stateEnum(), row.next);
    EXPECT_EQ(rig.last("txSet").pkt().diagEnum(), row.diag);
    EXPECT_EQ(rig.events(), row.events);
  }
}

TEST_F(Reception, DropsAnInvalidPacketBeforeAnyWrite) {
  // The base packet is an Init, which would take a Down session to Up, so a row that got through
  // would show as writes. The overlay refers to the bytes of the message, so edits made through it
  // are in the returned vector.
  auto const edited = [](auto edit) {
    auto message = Control{.state = init}.message();
    edit(*Pelix::mutableOverlay<tickd_msg_rx_packet_change>(message), message);
    return message;
  };
  // The offset has to leave 8 bytes for the UDP header, hence the row with 7. In 32 bits,
  // 0xFFFFFFF0 plus the 24 bytes of a packet wraps to 8, so a bounds check on the plain sum would
  // let that row pass.
  std::vector<std::pair<char const*, std::vector<U8>>> const rows{
      {"Init to nobody", Control{.state = init, .yourDisc = 0}.message()},
      {"Up to nobody", Control{.state = up, .yourDisc = 0}.message()},
      {"authenticated", Control{.state = init, .authentication = true}.message()},
      {"version 0", Control{.state = init, .version = 0}.message()},
      {"Detect Mult 0", Control{.state = init, .mult = 0}.message()},
      {"from nobody", Control{.state = init, .myDisc = 0}.message()},
      {"no body", {}},
      {"body cut short", edited([](auto&, auto& message) { message.pop_back(); })},
      {"no packet", edited([](auto& report, auto&) { report.pkt_lenIs(0); })},
      {"no room for UDP", edited([](auto& report, auto&) { report.bfd_offsetIs(7); })},
      {"offset beyond", edited([](auto& report, auto&) { report.bfd_offsetIs(0xFFFF'FFF0); })},
  };
  startIn(down);
  int writes = 0;
  Zem::Listener const listener(status, [&](auto const&) { ++writes; });
  for (auto const& [name, message] : rows) {
    SCOPED_TRACE(name);
    deliver(message, Vigil::BfdMsgType::rxPacketChangeMsg);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(sent(), "");
  }
  // A zero yourDisc is valid from a neighbour that is Down, since it may not have heard us yet.
  // That it works also shows that the session was able to react all along.
  receive({.state = down, .yourDisc = 0});
  EXPECT_EQ(status->status(), init);
}

TEST_F(Reception, IgnoresTruncatedReports) {
  startIn(up);
  // Eight bytes are too few for either structure. A failure report that was acted on would take
  // the session Down.
  std::vector<U8> const body(8);
  deliver(body, Vigil::BfdMsgType::rxSetSessionMsg);
  deliver(body, Vigil::BfdMsgType::sessionFailureMsg);
  EXPECT_EQ(status->status(), up);
}

// A diagnostic without a name would be published, and no later start could read the status back.
TEST_F(Reception, TakesAFailureWithANamelessDiagnosticForAnExpiry) {
  // The diagnostic is a field of five bits, so 31 is the highest code, and RFC 5880 names 0 to 8.
  for (U8 code = 9; code < 32; ++code) {
    SCOPED_TRACE(code);
    startIn(up);
    Vigil::BfdMsgSessionFailure failure;
    failure.diagnosticIs(BfdDiagnostics(code));
    deliver(Pelix::bytesOf(failure), Vigil::BfdMsgType::sessionFailureMsg);
    EXPECT_EQ(status->status(), down);
    EXPECT_EQ(status->localDiag(), BfdDiagnostics::controlDetectionTimeExpired);
    // Makes room for the session that the next startIn() puts under the same discriminator.
    demux.remove(disc);
  }
}

TEST_F(Reception, LogsThePortOfAnotherModeOncePerEpisode) {
  startIn(down);
  Control const micro{.state = down, .port = Vigil::bfdMicroPort};
  receive(micro);
  receive(micro);
  EXPECT_EQ(status->status(), down);
  EXPECT_THAT(log.lines(),
              ElementsAre("%BFD_INCOMPATIBLE_MODE-4: Received an incompatible BFD mode from peer "
                          "(vrf:red, ip:10.0.0.2, intf:Ethernet1) (local BFD mode normal)"));
  // A packet on the session's own port ends the episode, so the next stray one is logged again.
  receive({.state = down});
  EXPECT_FALSE(status->rxDstUdpMismatch());
  receive(micro);
  EXPECT_THAT(log.lines("BFD_INCOMPATIBLE_MODE"), SizeIs(2));
}

TEST_F(Reception, AStragglerOfAnotherModeLeavesNoMarkOnASessionThatIsUp) {
  startIn(up);
  // On the right port this Down would take the session from Up to Down.
  receive({.state = down, .port = Vigil::bfdMicroPort});
  EXPECT_EQ(status->status(), up);
  EXPECT_FALSE(status->rxDstUdpMismatch());
}

TEST_F(Reception, LimitsHugeIntervalsAndSaturatesTheDetectionTime) {
  status->intervalConfigIs({300, 300, 1});
  startIn(up);
  receive({.mult = 255, .minTx = 17'000'000});
  auto const rx = last("rxSet").body<Vigil::BfdMsgRxSetSession>();
  EXPECT_EQ(rx.multiplier(), 1);
  // 255 x 17000000 is 4335000000 microseconds, above the 32-bit limit of 4294967295. With our
  // multiplier of 1 the period has to hold the whole time, so it stops at the limit.
  EXPECT_EQ(rx.period(), 0xFFFF'FFFF);

  status->intervalConfigIs({300, 300, 5});
  receive({.mult = 255, .minTx = ~0u, .minRx = ~0u, .echoRx = ~0u});
  EXPECT_EQ(status->operTxInterval(), 60000);
  EXPECT_EQ(status->remoteMinEchoRxInterval(), 60000);
  EXPECT_EQ(status->lastMinTxIntv().value(), ~0u);
  // The neighbour's interval counts as 60 s at most. 255 x 60 s is 15300 s, and a fifth of it is
  // 3060 s, which fits.
  EXPECT_EQ(last("rxSet").body<Vigil::BfdMsgRxSetSession>().period(), 3'060'000'000);

  expireDetectionTimer();
  // The history holds the undivided 15300 s, too many microseconds for 32 bits, and so saturates.
  EXPECT_EQ(history().at(0).detectTime, 0xFFFF'FFFF);
}

TEST_F(Reception, ProgramsNothingOnceAClientHasWithdrawnThePeerInMidPacket) {
  startIn(up);
  // The listener runs while the session is still handling the packet and removes the session in
  // the middle of it. The handler must notice this and neither answer the Poll nor program the
  // fall to Down.
  Zem::Listener const client(status, Bfd::PeerStatus::statusAttr, [&] { withdraw(); });
  receive({.state = down, .poll = true});
  EXPECT_FALSE(alive());
  EXPECT_THAT(sent(), testing::Not(testing::HasSubstr("Set")));
  EXPECT_TRUE(demux.mirror->tx().empty());
}

} // namespace
} // namespace Testing
