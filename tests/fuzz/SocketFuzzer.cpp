// Datagrams into the engine's netlink port, from a port of the fuzzer's, at times longer than the
// buffer that the engine reads them into, and at times under the credentials of another user where
// this process may claim them. The engine must read each datagram as it was sent and from the port
// that sent it, and trust it only when it is whole and from root or the engine's own user.
#include <linux/netlink.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fuzz/Input.h"
#include "tickdu/ControlSocket.h"
#include "tickdu/System.h"

namespace Testing {
namespace {

class Sender {
public:
  Sender() : socket_(Tickdu::openSocket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK)) {
    sockaddr_nl address{.nl_family = AF_NETLINK};
    Tickdu::check(Tickdu::bindTo(socket_, address), "binding the sender");
    socklen_t length = sizeof address;
    Tickdu::check(getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length),
                  "naming the sender");
    port = address.nl_pid;
  }

  // The engine's end of the pair, as the door hands it over.
  Tickdu::ControlSocket engine() {
    Zem::Descriptor twin(Tickdu::openSocket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK));
    sockaddr_nl address{.nl_family = AF_NETLINK, .nl_pid = port};
    Tickdu::check(connect(twin.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                  "connecting the engine's socket");
    socklen_t length = sizeof address;
    Tickdu::check(getsockname(twin.get(), reinterpret_cast<sockaddr*>(&address), &length),
                  "naming the engine's socket");
    Tickdu::check(connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                  "connecting the sender");
    int ends[2];
    Tickdu::check(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), "making a lifeline");
    lifeline_ = Zem::Descriptor(ends[0]);
    return Tickdu::ControlSocket(
        Tickdu::Door::Visitor{std::move(twin), Zem::Descriptor(ends[1]), 0});
  }

  // False when the kernel refuses the credentials.
  bool send(Pelix::Bytes datagram, std::optional<uid_t> user) {
    iovec data{const_cast<U8*>(datagram.data()), datagram.size()};
    alignas(cmsghdr) U8 control[CMSG_SPACE(sizeof(ucred))] = {};
    msghdr message{nullptr, 0, &data, 1, nullptr, 0, 0};
    if (user) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* const header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_CREDENTIALS;
      header->cmsg_len = CMSG_LEN(sizeof(ucred));
      ucred const credentials{getpid(), *user, getegid()};
      std::memcpy(CMSG_DATA(header), &credentials, sizeof credentials);
    }
    return sendmsg(socket_.get(), &message, 0) == ssize_t(datagram.size());
  }

  Tickdu::Port port;

private:
  Zem::Descriptor socket_;
  Zem::Descriptor lifeline_;
};

void exchange(Input& input, Tickdu::ControlSocket& engine, Sender& sender) {
  Octets datagram(1 + input.below(600));
  std::ranges::generate(datagram, [&] { return input.byte(); });
  Octets buffer(input.oneIn(4) ? input.below(datagram.size() + 8) : datagram.size() + input.byte());
  std::optional<uid_t> user;
  switch (input.below(4)) {
  case 0:
    user = 0;
    break;
  case 1:
    user = geteuid() + 1;
    break;
  case 2:
    user = geteuid();
    break;
  default:
    break;
  }
  if (!sender.send(datagram, user)) {
    ZEM_ASSERT_TEXT(user && errno == EPERM, std::strerror(errno));
    return;
  }
  auto const received = engine.receive(buffer);
  ZEM_ASSERT(received && received->sender == sender.port);
  size_t const kept = std::min(datagram.size(), buffer.size());
  ZEM_ASSERT(received->bytes.data() == buffer.data() &&
             std::ranges::equal(received->bytes, Pelix::Bytes(datagram).first(kept)));
  uid_t const from = user.value_or(getuid());
  bool const trusted = from == 0 || from == geteuid();
  ZEM_ASSERT(received->acceptable == (trusted && kept == datagram.size()));
  ZEM_ASSERT(!engine.receive(buffer));
}

} // namespace
} // namespace Testing

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  static Testing::Sender sender;
  static Tickdu::ControlSocket engine = sender.engine();
  Testing::Input input(data, size);
  do {
    Testing::exchange(input, engine, sender);
  } while (!input.exhausted());
  return 0;
}
