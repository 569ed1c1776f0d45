#include "tickdu/ControlSocket.h"

#include <fcntl.h>
#include <linux/netlink.h>

#include <cstring>

#include "tickdu/System.h"

namespace Tickdu {
namespace {

std::optional<uid_t> senderOf(msghdr& message) {
  auto const* control = CMSG_FIRSTHDR(&message);
  if (!control || control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_CREDENTIALS) {
    return std::nullopt;
  }
  ucred credentials;
  std::memcpy(&credentials, CMSG_DATA(control), sizeof credentials);
  return credentials.uid;
}

} // namespace

ControlSocket::ControlSocket(Door::Visitor visitor)
    : socket_(std::move(visitor.socket)), lifeline_(std::move(visitor.lifeline)), user_(geteuid()) {
  check(setOption(socket_, SOL_SOCKET, SO_PASSCRED, 1), "asking for credentials");
  check(fcntl(socket_.get(), F_SETFL, O_NONBLOCK), "making the socket non-blocking");
  sizeReceiveBuffer(socket_, capacity * 512 / 2); // the kernel doubles it
  sockaddr_nl address{};
  socklen_t length = sizeof address;
  check(getpeername(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length),
        "reading the peer's port");
  port_ = address.nl_pid;
}

std::optional<ControlSocket::Datagram> ControlSocket::receive(Pelix::MutableBytes buffer) {
  sockaddr_nl from{};
  iovec data{buffer.data(), buffer.size()};
  alignas(cmsghdr) U8 control[CMSG_SPACE(sizeof(ucred))];
  msghdr message{&from, sizeof from, &data, 1, control, sizeof control};
  auto const length = recvmsg(socket_.get(), &message, 0);
  if (length < 0) {
    return std::nullopt;
  }
  auto const sender = senderOf(message);
  bool const trusted = sender == uid_t{0} || sender == user_;
  return Datagram{from.nl_pid, buffer.first(length),
                  trusted && (message.msg_flags & MSG_TRUNC) == 0};
}

Delivery ControlSocket::send(Bytes datagram) {
  if (::send(socket_.get(), datagram.data(), datagram.size(), 0) >= 0) {
    return Delivery::delivered;
  }
  return errno == ECONNREFUSED ? Delivery::socketGone : Delivery::socketFull;
}

} // namespace Tickdu
