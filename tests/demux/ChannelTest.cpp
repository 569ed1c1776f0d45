// The netlink channel when things go wrong: a full queue, failed calls, and damaged messages.
#include "agent/Vigil.h"
#include "demux/SessionDemuxSm.h"
#include "support/Rig.h"

namespace Testing {
namespace {

using namespace Vigil;
using testing::ElementsAre;
using testing::SizeIs;

// Copies the object as it lies in memory, so it suits only flat messages that hold no pointers.
template <class T> Octets octetsOf(T const& message) {
  auto const* const first = reinterpret_cast<U8 const*>(&message);
  return {first, first + sizeof message};
}

// Shortens a message, and says so in its header.
Octets cutTo(Octets message, U32 length) {
  message.resize(length);
  // The length is the first field of a netlink header, hence no offset. A cut below four octets
  // would make this write past the end.
  std::memcpy(message.data(), &length, sizeof length);
  return message;
}

// Puts datagrams into the left switch's engine socket while its session is up. The flap count then
// tells whether the agent believed them.
class Channel : public TwoSwitches {
protected:
  void SetUp() override { bringUp(); }

  Octets sessionFailure() const {
    BfdMessage<BfdMsgSessionFailure> failure;
    failure.body.headerIs(left.session()->localDisc());
    failure.body.diagnosticIs(Bfd::BfdDiagnostics::controlDetectionTimeExpired);
    return octetsOf(failure);
  }

  using Edit = std::function<void(tickd_msg_rx_packet_change&, U8* packet)>;

  // Turns the right switch's last frame into a Down, which fails the left session if the report is
  // accepted. With a harmful edit, a flap count of zero therefore means that the damage was
  // noticed. Some frame must have been sent before, which bringUp() sees to.
  Octets neighbourDown(Edit const& edit) {
    Frame frame = right.sent.back();
    Bfd::BfdHeader header = frame.bfd.header();
    header.stateIs(Bfd::OperState::down);
    frame.bfd.headerIs(header);
    return reportOf(frame, edit);
  }

  // As the engine would hand the frame up from eth1, for the session there.
  Octets reportOf(Frame const& frame, Edit const& edit) {
    Octets packet = frame.encode();

    BfdMessage<tickd_msg_rx_packet_change> report;
    // The header already counts the fixed part, so only the packet behind it is added.
    report.header.nlmsg_len += static_cast<U32>(packet.size());
    report.body.discIs(left.session()->localDisc());
    report.body.ifindexIs(left.device("eth1").ifIndex);
    report.body.l3_offsetIs(sizeof(Pelix::EthHdr));
    // The BFD packet ends the frame, so counting back from the end works for either IP version.
    report.body.bfd_offsetIs(static_cast<U32>(packet.size() - sizeof(BfdPkt)));
    report.body.pkt_lenIs(static_cast<U32>(packet.size()));
    // The edit comes before both copies, so changes to the body and to the packet reach the
    // datagram. The netlink length stays right, which leaves the edited field as the only thing
    // wrong.
    edit(report.body, packet.data());
    Octets datagram = octetsOf(report);
    std::ranges::copy(packet, std::back_inserter(datagram));
    return datagram;
  }

  // The default sender passes for the engine; the impostors below each change one part of it.
  void deliver(Octets datagram) { deliver(std::move(datagram), {}); }
  void deliver(Octets datagram, PacketEngine::Sender sender) {
    left.engine().inject("default", std::move(datagram), sender);
    clock.settle();
  }
};

TEST_F(Channel, WaitsOutAFullQueueButDropsARequestThatIsRefused) {
  auto const global = left.supervisor().entity<Bfd::ConfigGlobal>("bfd/config/global");
  left.engine().requests.clear();
  // Each attempt to send uses up one error. Level 1 gets through after three passing ones, while
  // the refusal costs level 2 for good, so levels 1 and 3 arrive.
  left.engine().sendErrors = {EAGAIN, EINTR, EAGAIN};
  global->debugLevelIs(1);
  left.engine().sendErrors = {ECONNREFUSED};
  global->debugLevelIs(2);
  global->debugLevelIs(3);

  auto const level = [](U16 level) {
    return testing::Property(&BfdMsgSetDebugLevel::debugLevel, level);
  };
  EXPECT_THAT(bodies<BfdMsgSetDebugLevel>(left.engine().requests), ElementsAre(level(1), level(3)));
  EXPECT_THAT(log.lines("BFD_ENGINE_STALLED"), SizeIs(1));
}

TEST_F(Channel, EndsAnEngineThatTakesNoRequestForThreeSecondsAndSendsItNothingMore) {
  auto const global = left.supervisor().entity<Bfd::ConfigGlobal>("bfd/config/global");
  left.engine().requests.clear();
  left.engine().sendErrors.assign(10, EAGAIN);
  global->debugLevelIs(1);
  global->debugLevelIs(2);

  EXPECT_EQ(left.engine().ended, 1U);
  // Three of the ten errors are gone, all spent on the first request. The second must not even be
  // tried on an engine that has been ended.
  EXPECT_THAT(left.engine().sendErrors, SizeIs(7));
  EXPECT_THAT(log.lines("BFD_ENGINE_UNRESPONSIVE"), SizeIs(1));
  EXPECT_THAT(left.engine().requests, testing::IsEmpty());

  // As the host does once it sees the engine gone.
  left.engine().sendErrors.clear();
  left.supervisor().replaceEngine();
  clock.advance(5s);
  EXPECT_THAT(left.session(), IsUp());
  // Level 2 never reached the old engine, so the new one has to be given the present configuration
  // and not only later changes.
  EXPECT_EQ(bodies<BfdMsgSetDebugLevel>(left.engine().requests).back().debugLevel(), 2);
}

TEST_F(Channel, DropsAndCountsWhatDoesNotComeFromTheEngineItself) {
  using Credentials = EngineSocket::Credentials;
  // Adding one gives a uid that is neither ours nor root's, even when the test runs as root.
  U32 const us = geteuid();
  std::vector<PacketEngine::Sender> const impostors{
      {.port = PacketEngine::port - 1},
      // Another process that took the port of an engine that has just died.
      {.credentials = Credentials{.pid = PacketEngine::port + 1, .uid = us}},
      {.credentials = Credentials{.pid = PacketEngine::port, .uid = us + 1}},
      {.credentials = std::nullopt},
  };
  for (PacketEngine::Sender const& impostor : impostors) {
    deliver(sessionFailure(), impostor);
  }
  EXPECT_EQ(left.flaps(), 0U);
  EXPECT_EQ(left.supervisor().agent().sessionDemuxSm()->debugCounts().debugImpostorDatagramCount,
            impostors.size());

  // Root speaks for the engine as well as we do.
  deliver(sessionFailure(), {.credentials = Credentials{.pid = PacketEngine::port, .uid = 0}});
  EXPECT_EQ(left.flaps(), 1U);
}

TEST_F(Channel, DropsWhatIsCutShort) {
  // An interrupted read and an empty datagram must both pass without effect.
  left.engine().failRead("default", EINTR);
  deliver({});
  deliver(cutTo(sessionFailure(), 52));
  // Each of these is a bare header that states its true length, so only a check against the size
  // its type needs can turn it away.
  for (U16 const type : {2, 16, 18, 19, 21, 22, 25}) {
    deliver(octetsOf(nlmsghdr{sizeof(nlmsghdr), type}));
  }
  EXPECT_EQ(left.flaps(), 0U);

  // A short message spoils nothing behind it.
  Octets datagram = cutTo(sessionFailure(), 20);
  // The whole message starts at octet 20, where the short one says it ends. That is a multiple of
  // four, so netlink's alignment adds no padding.
  std::ranges::copy(sessionFailure(), std::back_inserter(datagram));
  deliver(datagram);
  EXPECT_EQ(left.flaps(), 1U);
}

TEST_F(Channel, DropsAPacketThatDoesNotLieInsideItsMessage) {
  using Report = tickd_msg_rx_packet_change;
  // The offsets of 0xFFFFFFF0 test for overflow: adding 16 or more in 32 bits wraps round to a
  // small number that would seem to lie inside the packet. The last entry makes the IP header
  // claim version 5.
  std::vector<std::function<void(Report&, U8*)>> const damages{
      [](Report& report, U8*) { report.pkt_lenIs(report.pkt_len() + 1); },
      [](Report& report, U8*) { report.pkt_lenIs(report.pkt_len() - 1); },
      [](Report& report, U8*) { report.bfd_offsetIs(4); },
      [](Report& report, U8*) { report.bfd_offsetIs(0xFFFFFFF0); },
      [](Report& report, U8*) { report.l3_offsetIs(0xFFFFFFF0); },
      [](Report& report, U8* packet) { packet[report.l3_offset()] = 0x55; },
  };
  for (auto const& damage : damages) {
    deliver(neighbourDown(damage));
    ASSERT_EQ(left.flaps(), 0U) << "damage " << &damage - damages.data();
  }
  // The same report unharmed does fail the session, so the zeros above are due to the damage.
  deliver(neighbourDown([](Report&, U8*) {}));
  EXPECT_EQ(left.flaps(), 1U);
}

TEST_F(Channel, APacketFromAnUnknownAggregateCountsOnItsPortIfItIsForTheLocalAddress) {
  Octets const report = neighbourDown([](tickd_msg_rx_packet_change& body, U8*) {
    body.discIs(0);
    // Saves the index of eth1 before the next line overwrites it. With the discriminator zero as
    // well, the member port is the only interface left to find the session by.
    body.member_ifindexIs(body.ifindex());
    body.ifindexIs(999);
  });
  deliver(report);
  EXPECT_EQ(left.flaps(), 0U);

  // The right switch's frames go to the left one's address. Once that is the configured local
  // address, the very same octets count.
  left.supervisor()
      .entity<Bfd::ConfigGlobal>("bfd/config/global")
      ->localAddrV4Is(right.sent.back().dst);
  deliver(report);
  EXPECT_EQ(left.flaps(), 1U);
}

// Our own engine hands no stranger's echo up, but the agent does not rely on that.
TEST_F(Channel, ADeniedEchoFailsTheSessionOnlyIfItIsOurOwn) {
  left.echoIs("eth1", true);
  // Denies TOS 1 alone. Echoes can therefore come up first, and the rule bites only on the frames
  // marked below.
  left.aclIs(Acl::AclType::ip,
             {{{.action = Acl::Action::deny, .tos = {1, 1}}, {.action = Acl::Action::permit}}});
  ASSERT_TRUE(runUntil([&] { return left.session()->echoActive(); }));
  Frame own = *std::ranges::find_if(left.sent, &Frame::isEcho);
  own.tos = 1;
  Frame foreign = own;
  // Now it seems to come from the neighbour, whereas a switch's own echo bears its own address as
  // the source.
  foreign.src = left.session()->peer().ip;
  auto const asEcho = [&](tickd_msg_rx_packet_change& body, U8*) {
    body.discIs(left.session()->echoDisc());
  };

  deliver(reportOf(foreign, asEcho));
  EXPECT_EQ(left.flaps(), 0U);
  deliver(reportOf(own, asEcho));
  EXPECT_EQ(left.flaps(), 1U);
}

TEST_F(Channel, AnEngineThatSpeaksAnotherLanguageIsFatal) {
  // A death test runs its statement in a child process, so the channel is still whole for the next
  // one.
  EXPECT_DEATH(deliver(octetsOf(BfdMessage<BfdMsgTxDeletePacket>())), "Unknown tickd message type");
  // One octet more than 256 KiB.
  EXPECT_DEATH(deliver(Octets((256 << 10) + 1)), "Overlong message received");
}

} // namespace
} // namespace Testing
