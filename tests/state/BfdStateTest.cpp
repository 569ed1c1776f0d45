/*
 * Pins down the value types and tables that hold BFD state: the bounds of intervals and VRF names,
 * what tells two peers apart, the values a new status starts with, and the lookup from a port to
 * its aggregate. The tests share nothing but the constant `peer`. The check of the stored field
 * lists runs at compile time, so a mismatch there stops the build.
 */
#include <gtest/gtest.h>

#include "state/BfdConfig.h"
#include "state/BfdMirror.h"
#include "state/BfdStatus.h"
#include "support/Parsed.h"
#include "zem/Watcher.h"

namespace Bfd {
namespace {

using Pelix::IntfId;
using Testing::parsed;

Peer const peer{parsed<Pelix::IpGenAddr>("10.0.0.2"), L3::VrfName("red"), IntfId("eth1"),
                SessionType::perLink};

TEST(BfdInterval, BeyondAMinuteIsRefusedOrLimitedButNeverWraps) {
  EXPECT_EQ(BfdInterval(60000).microseconds(), 60'000'000U);
  // Cut to 16 bits, 0x1'0000 would be 0, and cut to 32 bits, 0x1'0000'0001 would be 1, so the
  // range must be checked before the value is narrowed.
  for (U64 const tooLong : {U64{60001}, U64{0x1'0000}, U64{0x1'0000'0001}}) {
    EXPECT_THROW(BfdInterval{tooLong}, Zem::RangeError);
    EXPECT_EQ(BfdInterval::limited(tooLong), 60000);
  }
  EXPECT_EQ(parsed<BfdInterval>(BfdInterval(60000).stringValue()), 60000);
  for (auto const* text : {"", "60001", "65536", "-1", "3s"}) {
    EXPECT_FALSE(BfdInterval::parse(text)) << text;
  }
}

TEST(VrfName, HoldsAtMost100Bytes) {
  EXPECT_NO_THROW(L3::VrfName(std::string(100, 'v')));
  EXPECT_THROW(L3::VrfName(std::string(101, 'v')), Zem::RangeError);
  EXPECT_FALSE(L3::VrfName::parse(std::string(101, 'v')));
}

TEST(Peer, EveryFieldIsPartOfTheKey) {
  std::vector<Peer> peers(5, peer);
  // Both addresses begin with the bytes 0a 00 00 02, so a key that compared four bytes without the
  // family would merge these two peers.
  peers[1].ip = parsed<Pelix::IpGenAddr>("a00:2::"); // the same leading bytes
  peers[2].vrf = L3::VrfName::defaultVrf();
  peers[3].intf = {};
  peers[4].type = SessionType::perLinkRfc7130;
  auto const config = Zem::make<ConfigPeer>();
  for (Peer const& each : peers) {
    config->peerConfigIs(each);
  }
  EXPECT_EQ(config->peerConfig().size(), peers.size());
  EXPECT_EQ(fmt::format("{}", peer), "(vrf:red, ip:10.0.0.2, intf:eth1, type:perLink)");
}

TEST(PeerStatus, IsBornWithValuesThatASessionCanRunOn) {
  auto const status = Zem::make<StatusPeer>()->peerStatusIs(peer, OperSessionType::perLinkMicro);
  EXPECT_EQ(status->status(), OperState::down);
  EXPECT_EQ(status->peerState(), OperState::down);
  EXPECT_EQ(status->intervalConfig(), (BfdIntfConfig{300, 300, 3}));
  EXPECT_EQ((BfdIntfConfig{status->desiredMinTxInterval(), status->requiredMinRxInterval(),
                           status->detectMult()}),
            status->intervalConfig());
  // Zero would tell a BFD sender that the neighbour wants no periodic packets, so the value before
  // the first packet is heard must not be 0.
  EXPECT_EQ(status->remoteMinRxInterval(), 1);
  EXPECT_EQ(status->slowTimerConfig(), 2000);
  EXPECT_EQ(status->role(), Role::active);
}

// A member left out of ZEM_FIELDS would be lost from the store without any other sign.
struct AnyField {
  // Declared without a body, because it is named only inside a `requires` expression, which is
  // never evaluated.
  template <class T> operator T() const;
};
template <class T, class... Fields> constexpr std::size_t memberCount() {
  // Tries one more initialiser at each step until the aggregate refuses it. A struct of three
  // members takes one, two and three, refuses four, and so counts 3.
  if constexpr (requires { T{Fields()..., AnyField()}; }) {
    return memberCount<T, Fields..., AnyField>();
  } else {
    return sizeof...(Fields);
  }
}
template <class... T>
constexpr bool
    listEveryMember = ((memberCount<T>() == std::tuple_size_v<decltype(T().zemFields())>)&&...);
// The fold gives a single verdict, so a failure does not say which type is at fault. A new stored
// struct is checked only once it is added to this list.
static_assert(listEveryMember<Peer, BfdIntfConfig, AppPeerVersion, ClientStatus, OperInfo,
                              PeerSnapshot, TxSetPacketEntry, RxSetSessionEntry>);

TEST(ConfigBfdLag, FindsTheAggregateOfAPortThroughEveryChange) {
  IntfId const port("eth1");
  IntfId const first("po1");
  IntfId const second("po2");
  auto const config = Zem::make<ConfigBfdLag>();
  auto const lag = config->bfdLagConfigIs(first);
  IntfId seenByWatcher;
  // The lookup is made inside the notification, so the index by port must already be up to date
  // when the listeners of `bfdReqPort` run.
  Zem::Listener const watcher(lag, BfdLagConfig::bfdReqPortAttr,
                              [&] { seenByWatcher = config->lagOfReqPort(port); });

  lag->memberPortIs(port, true);
  // Membership alone does not enter the port in the index; the request does.
  EXPECT_EQ(config->lagOfReqPort(port), IntfId());
  lag->bfdReqPortIs(port, true);
  EXPECT_EQ(seenByWatcher, first);
  lag->bfdReqPortIs(port, false);
  EXPECT_EQ(seenByWatcher, IntfId());

  // The port moves, and for a moment both request it.
  lag->bfdReqPortIs(port, true);
  config->bfdLagConfigIs(second)->bfdReqPortIs(port, true);
  // The index already names `second` here, so the first aggregate's withdrawal must not erase an
  // entry that is no longer its own.
  lag->bfdReqPortDel(port);
  EXPECT_EQ(seenByWatcher, second);

  // An aggregate that is deleted and made again has forgotten its ports, whoever holds the old one.
  auto const deleted = config->bfdLagConfigDel(second);
  EXPECT_EQ(config->lagOfReqPort(port), IntfId());
  config->bfdLagConfigIs(second);
  // An index that still held po2 for the port could pass the check before, when no such aggregate
  // existed, but not this one.
  EXPECT_EQ(config->lagOfReqPort(port), IntfId());
}

} // namespace
} // namespace Bfd
