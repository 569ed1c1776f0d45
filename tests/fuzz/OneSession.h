// What the fuzzers of one session under the stand-in for the demultiplexer pick it from: its peer,
// its tunnel, and its neighbour's packets.
#pragma once

#include "fuzz/Input.h"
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

} // namespace Testing
