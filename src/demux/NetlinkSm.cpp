#include "demux/NetlinkSm.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "engine/OperatorLog.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

// Each wait is the socket's send timeout of a second. An engine that takes nothing for this long
// has missed every detection time, so it is stopped or frozen rather than busy.
constexpr int waitsBeforeGivingUp = 3;

using NetlinkBuffer = std::array<U8, 256 << 10>;

// One for every channel: a datagram is read whole, and handed on, before the next is read.
Pelix::MutableBytes readBuffer() {
  static std::unique_ptr<NetlinkBuffer> const buffer =
      std::make_unique_for_overwrite<NetlinkBuffer>();
  return Pelix::MutableBytes(*buffer);
}

Pelix::NamespaceName namespaceOf(L3::VrfName const& vrf, Ip::AllVrfStatusLocal const& all) {
  Pelix::NamespaceName netNs = Pelix::NamespaceName::defaultNamespace();
  if (!vrf.isDefault()) {
    auto const vrfStatusLocal = all.vrf(vrf);
    ZEM_ASSERT(vrfStatusLocal);
    netNs = vrfStatusLocal->networkNamespace();
  }
  ZEM_TRACE_CALL(9, " Vrf: {} Ns: {}", vrf, netNs);
  return netNs;
}

Pelix::Bytes bytesOf(nlmsghdr const* message) {
  return {reinterpret_cast<U8 const*>(message), message->nlmsg_len};
}

} // namespace

NetlinkSm::NetlinkSm(L3::VrfName const& vrfName,
                     Zem::Ptr<Ip::AllVrfStatusLocal const> const& allVrfStatusLocal,
                     EngineAccess& engineAccess, EngineListener* listener)
    : vrfName_(vrfName), listener_(listener),
      socket_(engineAccess.open(namespaceOf(vrfName, *allVrfStatusLocal),
                                [this] { handleReadableCount(); })),
      netlinkPid_(socket_->enginePort()), pid_(socket_->ownPort()) {
  ZEM_TRACE(9, "  pidIs {}", pid_);
}

void NetlinkSm::sendBfdNetlinkMessage(nlmsghdr* message) {
  ZEM_TRACE_CALL(8, " (vrf={})", vrfName_);
  ZEM_TRACE(9, " netlink fd: {} seq : {} pid : {} nlmsg_len : {} type : {}", netlinkFd(), seq_,
            pid_, message->nlmsg_len, message->nlmsg_type);
  if (pid_ != 0) {
    message->nlmsg_pid = pid_;
    message->nlmsg_seq = seq_++;
  }
  if (int const error = sendPatiently(bytesOf(message))) {
    ZEM_TRACE(9, " err : -1 errno : {} Error : {}", error, std::strerror(error));
  }
}

// Waiting, rather than a queue of our own, also keeps the order across channels: a sweep on one
// must not overtake what another has yet to confirm. The engine never waits for us. Once it is
// ended, what follows would be lost on it: its successor is given everything anew.
int NetlinkSm::sendPatiently(Pelix::Bytes message) {
  if (engineEnded_) {
    return ECONNREFUSED;
  }
  int waits = 0;
  for (;;) {
    int const error = socket_->send(message);
    if (error != EAGAIN && error != EINTR) {
      return error;
    }
    if (error == EINTR) {
      continue;
    }
    if (++waits == 1) {
      BFD_ENGINE_STALLED(vrfName_);
    }
    // Beyond that we wait for an engine that we cannot end, as long as it takes.
    if (waits == waitsBeforeGivingUp) {
      BFD_ENGINE_UNRESPONSIVE(vrfName_, waitsBeforeGivingUp);
      if (socket_->endEngine()) {
        engineEnded_ = true;
        return error;
      }
    }
  }
}

U32 NetlinkSm::sendSync(bool mark, bool sweep) {
  ZEM_TRACE_CALL(8, " mark: {:d} sweep: {:d}", mark, sweep);
  BfdMessage<BfdMsgChannelSync> request;
  request.body.flagsIs((mark ? BfdMsgChannelSync::markFlag : 0) |
                       (sweep ? BfdMsgChannelSync::sweepFlag : 0));
  sendBfdNetlinkMessage(&request.header);
  ++debugSyncPacketCount_;
  return request.header.nlmsg_seq;
}

bool NetlinkSm::isFromEngine(EngineSocket::Received const& received) const {
  static U32 const ourUser = geteuid();
  std::optional<U32> const process = socket_->engineProcess();
  auto const& sender = received.sender;
  return received.senderPort == netlinkPid_ && sender &&
         (sender->uid == 0 || sender->uid == ourUser) && (!process || sender->pid == *process);
}

int NetlinkSm::sendNotice(nlmsghdr const* message, U32 groups) {
  return socket_->multicast(bytesOf(message), groups);
}

// One datagram for each pass. A handler may take the channel's VRF down; the channel lives on to
// the end of the pass.
void NetlinkSm::handleReadableCount() {
  Zem::Ptr<NetlinkSm> const self(this);
  ++readableCount_;
  ZEM_TRACE_CALL(8, " (vrf={})", vrfName_);
  ZEM_TRACE(5, "Data available on FD {}, readableCount {}", netlinkFd(), readableCount_);
  int const error = readDatagram();
  if (error == ENOBUFS) {
    recoverFromOverflow();
  } else if (error != 0 && error != EAGAIN && error != EINTR) {
    ZEM_TRACE(9, "recvmsg len -1 error  errno : {} : {}", error, std::strerror(error));
    ZEM_FATAL("Unhandled socket error");
  }
}

int NetlinkSm::readDatagram() {
  Pelix::MutableBytes const buffer = readBuffer();
  EngineSocket::Received const received = socket_->receive(buffer);
  if (received.error != 0) {
    return received.error;
  }
  if (!isFromEngine(received)) {
    listener_->handleImpostorDatagram(vrfName_);
    ZEM_TRACE(5, "Dropping a datagram that port {} sent as the engine of VRF {}",
              received.senderPort, vrfName_);
    return 0;
  }
  ZEM_ASSERT_TEXT(received.length <= buffer.size(), "Overlong message received");
  for (Pelix::NetlinkMessage const& message :
       Pelix::NetlinkMessages(buffer.first(received.length))) {
    bookAnswer(message);
    listener_->handleMessage(vrfName_, message);
  }
  return 0;
}

void NetlinkSm::recoverFromOverflow() {
  ZEM_TRACE(7, "netlink fd {} got ENOBUFS, resyncing", netlinkFd());
  if (int const error = readDatagram()) {
    ZEM_TRACE(7, "After getting ENOBUFS, getting errno {}", error);
  }
  listener_->handleResync(vrfName_, sendSync(false, false));
}

// An acknowledgement, an error, the end of a replay and the counters each answer a request, under
// its number.
void NetlinkSm::bookAnswer(Pelix::NetlinkMessage const& message) {
  bool const answers = message.type() == NLMSG_DONE || message.type() == BfdMsgTxStats::nlType ||
                       (message.type() == NLMSG_ERROR && message.error().has_value());
  if (answers) {
    answered_ = message.seq();
  }
}

void NetlinkSm::handleDelete() {
  ZEM_TRACE_CALL(8, " (vrf={})", vrfName_);
  ZEM_ASSERT_TEXT(socket_, "initialized()");
  ZEM_TRACE(9, " closing netlink fd={}", netlinkFd());
  socket_.reset();
}

Zem::Ptr<NetlinkSm> netlinkSmFactory(L3::VrfName const& vrfName,
                                     Zem::Ptr<Ip::AllVrfStatusLocal const> const& allVrfStatusLocal,
                                     EngineAccess& engineAccess, EngineListener* listener) {
  return NetlinkSm::NetlinkSmIs(vrfName, allVrfStatusLocal, engineAccess, listener);
}

} // namespace Vigil
