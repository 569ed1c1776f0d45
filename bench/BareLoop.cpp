// The yardstick for CPU per packet: the least that a program can do to send and receive frames the
// size of BFD's on a packet socket, a batch each millisecond. Run one at each end of a veth pair.
//
//   bare_loop DEVICE PACKETS_PER_SECOND SECONDS [FRAME_IN_HEX]
//
// It prints the packets sent, the packets received and its CPU seconds. Given a frame, it sends
// that one instead, which makes it a source of junk.

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "zem/Descriptor.h"
#include "zem/Types.h"

namespace {

constexpr U64 batchSize = 64;

// Its type is one that nothing else in the kernel looks at.
std::vector<U8> plainFrame() {
  std::vector<U8> frame(66);
  std::fill_n(frame.begin(), ETH_ALEN, 0xFF);
  frame[12] = ETH_P_802_EX1 >> 8;
  frame[13] = ETH_P_802_EX1 & 0xFF;
  return frame;
}

std::vector<U8> fromHex(std::string const& hex) {
  std::vector<U8> frame;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    frame.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return frame;
}

Zem::Descriptor openOn(char const* device) {
  Zem::Descriptor link(socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, 0));
  int const bufferSize = 4 << 20;
  if (setsockopt(link.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bufferSize, sizeof bufferSize) != 0) {
    setsockopt(link.get(), SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
  }
  sockaddr_ll const address{AF_PACKET, htons(ETH_P_802_EX1),
                            static_cast<int>(if_nametoindex(device))};
  bool const bound =
      address.sll_ifindex != 0 &&
      bind(link.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0;
  return bound ? std::move(link) : Zem::Descriptor();
}

// A batch of messages that all use one buffer.
class Batch {
public:
  explicit Batch(std::vector<U8> buffer)
      : buffer_(std::move(buffer)), data_{buffer_.data(), buffer_.size()} {
    headers_.fill({{.msg_iov = &data_, .msg_iovlen = 1}});
  }

  U64 send(int link, U64 count) {
    U64 sent = 0;
    for (U64 tried = 0; tried < count; tried += batchSize) {
      sent += std::max(sendmmsg(link, headers_.data(), std::min(batchSize, count - tried), 0), 0);
    }
    return sent;
  }

  U64 receiveAll(int link) {
    U64 received = 0;
    for (U64 count = batchSize; count == batchSize; received += count) {
      count = std::max(recvmmsg(link, headers_.data(), batchSize, 0, nullptr), 0);
    }
    return received;
  }

private:
  std::vector<U8> buffer_;
  iovec data_;
  std::array<mmsghdr, batchSize> headers_;
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: bare_loop DEVICE PACKETS_PER_SECOND SECONDS [FRAME_IN_HEX]\n", stderr);
    return 2;
  }
  auto const link = openOn(argv[1]);
  if (!link) {
    std::perror(argv[1]);
    return 1;
  }
  U64 const rate = std::stoull(argv[2]);
  auto const ticks = static_cast<U64>(std::stod(argv[3]) * 1000);
  Batch outgoing(argc == 5 ? fromHex(argv[4]) : plainFrame());
  Batch incoming(std::vector<U8>(256));

  U64 sent = 0;
  U64 received = 0;
  auto const start = std::chrono::steady_clock::now();
  auto const cpuAtStart = std::clock();
  for (U64 tick = 1; tick <= ticks; ++tick) {
    sent += outgoing.send(link.get(), rate * tick / 1000 - rate * (tick - 1) / 1000);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
    received += incoming.receiveAll(link.get());
  }
  std::printf("%lu %lu %f\n", sent, received,
              static_cast<double>(std::clock() - cpuAtStart) / CLOCKS_PER_SEC);
}
