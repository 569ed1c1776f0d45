/*
 * Reads BFD frames in place from a packet socket's TPACKET_V2 ring. The constructor filters, sizes
 * and maps the ring, then binds the socket. From then on each slot passes between the kernel and
 * the reader through its status word: take looks at the slot at next_, and release hands it back
 * and moves on. The bytes of a frame lie in the slot itself or, for a long one, in oversized_, so
 * they must be used before release.
 */
#include "tickdu/ReceiveRing.h"

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/mman.h>

#include <atomic>

#include "tickdu/BfdFilter.h"
#include "tickdu/System.h"

namespace Tickdu {
namespace {

// Room for any BFD frame without padding, tunnelled ones included.
constexpr U32 slotSize = 256;
// The kernel wants blocks of whole pages; 64 KiB is that for pages of up to 64 KiB.
constexpr U32 blockSize = 256 * slotSize;

tpacket2_hdr& headerOf(U8* slot) {
  return *reinterpret_cast<tpacket2_hdr*>(slot);
}

// Acquire order keeps the reads of the header and the frame behind the check that the kernel has
// handed over the slot.
U32 statusOf(U8* slot) {
  return std::atomic_ref(headerOf(slot).tp_status).load(std::memory_order_acquire);
}

} // namespace

void ReceiveRing::Unmap::operator()(U8* memory) const {
  munmap(memory, size);
}

ReceiveRing::ReceiveRing(std::size_t slots)
    : socket_(openSocket(AF_PACKET, SOCK_RAW, 0)), slots_(slots),
      memory_(nullptr, {slots * slotSize}) {
  auto filter = bfdFilter();
  attachFilter(socket_, filter);
  check(setOption(socket_, SOL_PACKET, PACKET_IGNORE_OUTGOING, 1), "ignoring outgoing frames");
  // The version must be set before the ring is made, as the kernel refuses to change it
  // afterwards.
  check(setOption(socket_, SOL_PACKET, PACKET_VERSION, int{TPACKET_V2}), "choosing a ring");
  // A frame too long for its slot is then also queued on the socket, whole.
  check(setOption(socket_, SOL_PACKET, PACKET_COPY_THRESH, 1), "keeping long frames");
  sizeReceiveBuffer(socket_, 4 << 20);

  auto const size = static_cast<U32>(slots * slotSize);
  // For 1024 slots this gives 262144 bytes in 4 blocks of 256 slots.
  tpacket_req const ring{blockSize, size / blockSize, slotSize, static_cast<U32>(slots)};
  check(setOption(socket_, SOL_PACKET, PACKET_RX_RING, ring), "making a ring");
  auto* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, socket_.get(), 0);
  check(memory == MAP_FAILED ? -1 : 0, "mapping a ring");
  memory_.reset(static_cast<U8*>(memory));
  check(bindTo(socket_, sockaddr_ll{.sll_family = AF_PACKET, .sll_protocol = htons(ETH_P_ALL)}),
        "binding a packet socket");
}

U8* ReceiveRing::slot(std::size_t ahead) const {
  // The mask wraps the index, which needs a power of two: with 256 slots and next_ at 255, slot(1)
  // is slot 0.
  return memory_.get() + ((next_ + ahead) & (slots_ - 1)) * slotSize;
}

std::optional<ReceiveRing::Frame> ReceiveRing::take() {
  auto& header = headerOf(slot());
  auto const status = statusOf(slot());
  if ((status & TP_STATUS_USER) == 0) {
    return std::nullopt;
  }
  auto const& link = *reinterpret_cast<sockaddr_ll const*>(slot() + TPACKET_ALIGN(sizeof header));
  auto const bytes = (status & TP_STATUS_COPY) != 0
                         ? readOversized()
                         : Bytes(slot() + header.tp_mac, header.tp_snaplen);
  return Frame{bytes, static_cast<U32>(link.sll_ifindex), link.sll_pkttype == PACKET_HOST,
               (status & TP_STATUS_CSUMNOTREADY) != 0,
               std::chrono::seconds(header.tp_sec) + Time(header.tp_nsec)};
}

void ReceiveRing::release() {
  std::atomic_ref(headerOf(slot()).tp_status).store(TP_STATUS_KERNEL, std::memory_order_release);
  ++next_;
}

bool ReceiveRing::blocked() const {
  return (statusOf(slot(1)) & TP_STATUS_USER) != 0;
}

// Each slot marked TP_STATUS_COPY has its whole frame queued on the socket in the same order, so
// take must read one for each. A failed recv gives an empty frame.
Bytes ReceiveRing::readOversized() {
  oversized_.resize(0xFFFF);
  auto const length = recv(socket_.get(), oversized_.data(), oversized_.size(), 0);
  return Bytes(oversized_).first(std::max<ssize_t>(length, 0));
}

void ReceiveRing::join(U32 ifIndex, Pelix::EthAddr const& group) {
  packet_mreq request{static_cast<int>(ifIndex), PACKET_MR_MULTICAST, ETH_ALEN};
  std::ranges::copy(group.bytes(), request.mr_address);
  setOption(socket_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, request);
}

} // namespace Tickdu
