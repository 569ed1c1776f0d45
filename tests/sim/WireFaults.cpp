// What happens to the cables. A one-way fault is in the direction towards `side`.
#include "sim/Simulation.h"

namespace Sim {
namespace {

Testing::Wire::Faults& towards(Side side, Link::Cable const& cable) {
  return side == 0 ? cable.wire->toLeft : cable.wire->toRight;
}

} // namespace

// The sessions of an aggregate's other port go on, unless their echoes may come back by this one.
Causes::Scope Simulation::over(Link const& link, Link::Cable const& cable) {
  return [this, &link, &cable](Causes::Fall const& fall) {
    return fall.conversation.link == &link &&
           (!fall.peer.isMember() || fall.peer.intf.stringValue() == cable.device || echoed(link));
  };
}

bool Simulation::echoed(Link const& link) const {
  auto const ended = echoEnded_.find(&link);
  return std::ranges::any_of(bothSides,
                             [&](Side side) { return network[side].settings(link.name).echo; }) ||
         (ended != echoEnded_.end() && network.now() - ended->second <= Causes::aftermath);
}

void Simulation::cutCable(Side side) {
  Link const& link = anyOf(network.links);
  Link::Cable const& cable = anyOf(link.cables);
  bool const bothWays = oneIn(2);
  impose(
      cable.device + " cut", bothWays ? "both ways" : "towards " + network[side].name(),
      over(link, cable),
      [&] {
        towards(side, cable).cut = true;
        towards(1 - side, cable).cut = bothWays;
      },
      [&cable] { cable.wire->toLeft.cut = cable.wire->toRight.cut = false; });
}

// The other half of the promise: a dead link is reported, within the published detection time.
void Simulation::cutUntilDetected(Side side) {
  Link const& link = anyOf(network.links);
  if (away(side) || inForce_.contains("red") || inForce_.contains(link.name)) {
    return;
  }
  announce(link.name + " is dead towards " + network[side].name() + " until that is detected");
  Causes::Cause& cause = causes_.begin(on(link));
  std::vector<bool> before;
  for (Link::Cable const& cable : link.cables) {
    before.push_back(std::exchange(towards(side, cable).cut, true));
  }
  auto const upOnLink = [&] {
    auto sessions = network[side].sessions();
    std::erase_if(sessions, [&](Switch::Session const& session) {
      return network.conversationOf(side, session->peer()).link != &link ||
             session->status() != Bfd::OperState::up;
    });
    return sessions;
  };
  pass(20ms); // for what is still in the cable
  U32 longest = 0;
  for (Switch::Session const& session : upOnLink()) {
    longest = std::max(longest, session->detectTime());
  }
  pass(1ms * (longest + 1));
  EXPECT_THAT(upOnLink(), testing::IsEmpty()) << "on a dead link";
  for (std::size_t i = 0; i < before.size(); ++i) {
    towards(side, link.cables[i]).cut = before[i];
  }
  causes_.end(cause);
}

void Simulation::loseHeavily(Side side) {
  Link const& link = anyOf(network.links);
  Link::Cable const& cable = anyOf(link.cables);
  auto& faults = towards(side, cable);
  impose(
      cable.device + " lossy", "towards " + network[side].name(), over(link, cable),
      [&] {
        faults.loss = anyOf({0.2, 0.5, 0.8});
      },
      [&faults] { faults.loss = 0; });
}

// Never two packets of one session in a row, nor two round trips of one echo. The packets that
// pass between two bouts are not counted, so a session that lost one in the last bout, not long
// ago, starts spared.
void Simulation::loseLightly(Side) {
  Link const& link = anyOf(network.links);
  auto const dropsAre = [&link](std::function<bool(Testing::Frame const&)> const& drops) {
    for (Link::Cable const& cable : link.cables) {
      cable.wire->toLeft.drops = cable.wire->toRight.drops = drops;
    }
  };
  auto const spared = std::make_shared<std::map<U32, int>>();
  for (auto const& [disc, time] : lightlyLost_) {
    if (network.now() - time < Causes::aftermath) {
      (*spared)[disc] = 4;
    }
  }
  auto const drops = [this, spared, &link](Testing::Frame const& frame) {
    U32 const disc = frame.bfd.myDiscU32();
    int& left = (*spared)[disc];
    if (left-- > 0 || oneIn(2)) {
      return false;
    }
    left = 4;
    lightlyLost_[disc] = network.now();
    if (frame.bfd.stateEnum() == Bfd::OperState::adminDown) {
      adminDownLost_[&link] = network.now();
    }
    return true;
  };
  impose(
      link.name + " loses single packets", "both ways", nullptr, [&] { dropsAre(drops); },
      [dropsAre] { dropsAre(nullptr); });
}

void Simulation::duplicate(Side side) {
  Link::Cable const& cable = anyOf(anyOf(network.links).cables);
  auto& faults = towards(side, cable);
  impose(
      cable.device + " duplicates", "towards " + network[side].name(), nullptr,
      [&] { faults.duplication = 0.5; }, [&faults] { faults.duplication = 0; });
}

// A Down from the handshake that arrives behind its successors ends the session (RFC 5880 6.8.6).
void Simulation::delay(Side side) {
  Link const& link = anyOf(network.links);
  Link::Cable const& cable = anyOf(link.cables);
  auto& faults = towards(side, cable);
  auto const inHandshake = [&link](Causes::Fall const& fall) {
    return fall.conversation.link == &link && fall.sinceLastChange <= 22ms;
  };
  impose(
      cable.device + " delays", "towards " + network[side].name(), inHandshake,
      [&] {
        faults.delay = upTo(5ms);
        faults.jitter = upTo(5ms);
      },
      [&faults] { faults.delay = faults.jitter = {}; });
}

void Simulation::dropCarrier(Side side) {
  Link const& link = anyOf(network.links);
  Link::Cable const& cable = anyOf(link.cables);
  auto const upIs = [this, side, &cable](bool up) {
    network[side].linkUpIs(cable.device, up);
    pass(upTo(5ms));
    network[1 - side].linkUpIs(cable.device, up);
  };
  impose(
      cable.device, "no carrier", over(link, cable), [&] { upIs(false); }, [upIs] { upIs(true); });
}

} // namespace Sim
