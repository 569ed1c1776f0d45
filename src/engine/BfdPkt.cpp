/*
 * Tests a received control packet in a fixed order and returns the first fault found, so later
 * tests can rely on the earlier ones.
 */
#include "engine/BfdPkt.h"

namespace Vigil {

BfdPktFault bfdPktFault(Pelix::Bytes payload) {
  auto const* pkt = Pelix::overlay<BfdPkt>(payload);
  if (!pkt) {
    return BfdPktFault::truncated;
  }
  if (pkt->version() != bfdVersion) {
    return BfdPktFault::badVersion;
  }
  // A length of 20 fails, and so does 32 in a 24-byte payload; bytes beyond the stated length are
  // accepted.
  if (pkt->length() < sizeof(BfdPkt) || pkt->length() > payload.size()) {
    return BfdPktFault::badLength;
  }
  if (pkt->detectMult() == 0) {
    return BfdPktFault::zeroDetectMult;
  }
  if (pkt->multipoint()) {
    return BfdPktFault::multipoint;
  }
  if (pkt->myDiscU32() == 0) {
    return BfdPktFault::zeroMyDisc;
  }
  return BfdPktFault::none;
}

} // namespace Vigil
