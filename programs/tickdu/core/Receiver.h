// Decides what becomes of each frame that arrives: whether it is dropped, whether it refreshes a
// detection timer, and whether the agent needs to see it. It belongs to the engine.
#pragma once

#include <map>

#include "tickdu/core/Detector.h"
#include "tickdu/core/Frame.h"
#include "tickdu/core/TokenBucket.h"

namespace Tickdu {

class Receiver {
public:
  Receiver(Environment const& environment, Transmitter& transmitter, Detector& detector,
           Reporter& reporter, Counters& counters)
      : environment_(environment), transmitter_(transmitter), detector_(detector),
        reporter_(reporter), counters_(counters) {}

  void receive(Arrival const& arrival, Time arrivedAt);
  void forget(ChannelId channel) { limits_.erase(channel); }

private:
  // A sound datagram for a BFD port, and the entries of its Your Discriminator.
  struct Packet {
    // What the agent is told of it: the body, then as much of the frame as the agent reads.
    struct Report {
      tickd_msg_rx_packet_change body;
      Bytes frame;
    };

    Fingerprint fingerprint() const;
    bool awaitsAnswer() const;
    Report report() const;

    Arrival const& arrival;
    Time arrivedAt;
    FrameLayout const& layout;
    Vigil::BfdPkt const& control;
    TxPacket* tx;
    RxSession* rx;
  };

  // Apart from each other, so that junk of one sort does not crowd out handshakes of another.
  struct Limits {
    TokenBucket knownDiscriminator{50'000};
    TokenBucket noDiscriminator{5'000};
    TokenBucket junk{1'000};
  };

  void receiveControl(Packet const& packet);
  void receiveEcho(Packet const& packet);
  void holdToRequirement(Packet const& packet);
  bool isForUs(Packet const& packet) const;
  void passUpIfNews(Packet const& packet);
  void keepForReplay(Packet const& packet);
  bool passUpMatched(Packet const& packet);
  void passUpUnmatched(Packet const& packet);
  bool passUp(Packet const& packet, ChannelId channel, Bound bound);

  Environment const& environment_;
  Transmitter& transmitter_;
  Detector& detector_;
  Reporter& reporter_;
  Counters& counters_;
  std::map<ChannelId, Limits> limits_;
};

} // namespace Tickdu
