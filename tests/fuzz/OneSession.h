// What the fuzzers of one session under the stand-in for the demultiplexer pick it from: its peer,
// its tunnel, and its neighbour's packets; and what they require of it.
#pragma once

#include <functional>

#include "fuzz/EngineBehind.h"
#include "fuzz/Input.h"
#include "orbis/EntityTables.h"
#include "session/SessionRig.h"

namespace Testing {

// Of IPv4, of IPv6 or of a tunnel.
Bfd::Peer somePeer(Input& input);
// Makes the session, in `state` unless it is a tunnel's, which starts Down.
void startIn(SessionRig& rig, Bfd::OperState state);
void tunnelIs(SessionRig& rig);
// Mostly what a neighbour in some state would send, at times with fields that none would.
Control someControl(Input& input);
// As the engine reports an expiry: with the message that the session gave it for one.
void expire(SessionRig& rig);
// The engine has answered the synchronisation of the session's channel, after its replays; after a
// take-over, the agent has then reconciled.
void endSync(SessionRig& rig);

// Starts the session in the state that the input picks, and then takes it one step at a time until
// the input ends: time passes, the engine reports an expiry, one of `others` happens, or mostly,
// `receive`. Then it aborts if a handler threw, or if the host could not read back the rows that
// the session left.
using Step = std::function<void()>;
void drive(SessionRig& rig, Input& input, LogCapture const& log, std::vector<Step> const& others,
           Step const& receive);

// Hands the session a neighbour's packet, as the demultiplexer passes it on, and aborts unless the
// session is then in the state that RFC 5880 gives for the state that it was in and the packet.
void receivePacket(SessionRig& rig, Pelix::Bytes body);

// Aborts unless the host could read back the status and the history that the sessions left, as it
// stores them and reads them at its next start.
void requireReadable(FakeDemux const& demux);

// The tables of `entity` under the names that the host gives the stored one at `path`.
template <class E>
void addTables(Orbis::Tables& tables, Zem::Ptr<E> const& entity, std::string const& path) {
  Orbis::Stored::forEachStored<E>([&]<class Info>(Info const& info) {
    using Kind = std::conditional_t<Info::isCollection, Orbis::CollectionTable<E, Info>,
                                    Orbis::ValueTable<E, Info>>;
    tables.push_back(std::make_unique<Kind>(path + "." + info.name, entity, info));
  });
}

} // namespace Testing
