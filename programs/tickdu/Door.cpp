#include "tickdu/Door.h"

#include <linux/netlink.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "pelix/EngineControl.h"
#include "tickdu/System.h"

namespace Tickdu {
namespace {

using Pelix::EngineControl::doorPath;

constexpr int handedOver = 2; // the netlink socket, and the socket pair's end

int optionOf(int socket, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  return getsockopt(socket, SOL_SOCKET, name, &value, &length) == 0 ? value : -1;
}

bool isConnectedUserSocket(int socket) {
  sockaddr_nl peer{};
  socklen_t length = sizeof peer;
  return optionOf(socket, SO_DOMAIN) == AF_NETLINK &&
         optionOf(socket, SO_PROTOCOL) == NETLINK_USERSOCK &&
         getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.nl_pid != 0;
}

bool isSocketPairEnd(int socket) {
  return optionOf(socket, SO_DOMAIN) == AF_UNIX && optionOf(socket, SO_TYPE) == SOCK_SEQPACKET;
}

// The inode of the network namespace that the socket was made in.
ino_t namespaceOf(int socket) {
  Zem::Descriptor const space(ioctl(socket, SIOCGSKNS));
  struct stat status {};
  return space && fstat(space.get(), &status) == 0 ? status.st_ino : 0;
}

bool isOurs(msghdr& message) {
  for (auto* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_CREDENTIALS) {
      ucred sender{};
      std::memcpy(&sender, CMSG_DATA(item), sizeof sender);
      return sender.uid == 0 || sender.uid == geteuid();
    }
  }
  return false;
}

// Whatever came, each in a descriptor of ours, so that none is left open.
std::vector<Zem::Descriptor> descriptorsIn(msghdr& message) {
  std::vector<Zem::Descriptor> taken;
  for (auto* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS) {
      std::size_t const count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int descriptor = -1;
        std::memcpy(&descriptor, CMSG_DATA(item) + i * sizeof(int), sizeof descriptor);
        taken.emplace_back(descriptor);
      }
    }
  }
  return taken;
}

} // namespace

// Made only ours before it is bound, so that nobody can come in meanwhile. The lock of the pid
// file says that no other engine uses the path.
Door::Door() : socket_(openSocket(AF_UNIX, SOCK_DGRAM, 0)) {
  sockaddr_un address{.sun_family = AF_UNIX};
  std::strncpy(address.sun_path, doorPath, sizeof address.sun_path - 1);
  check(fchmod(socket_.get(), S_IRUSR | S_IWUSR), "closing the door to others");
  check(setOption(socket_, SOL_SOCKET, SO_PASSCRED, 1), "asking for credentials");
  unlink(doorPath);
  check(bindTo(socket_, address), doorPath);
}

Door::~Door() {
  unlink(doorPath);
}

std::optional<Door::Visitor> Door::admit() {
  for (;;) {
    U8 data = 0;
    iovec part{&data, sizeof data};
    alignas(cmsghdr) std::array<U8, CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int))>
        control{};
    msghdr message{.msg_iov = &part,
                   .msg_iovlen = 1,
                   .msg_control = control.data(),
                   .msg_controllen = control.size()};
    if (recvmsg(socket_.get(), &message, MSG_CMSG_CLOEXEC) < 0) {
      return std::nullopt;
    }
    auto descriptors = descriptorsIn(message);
    if (isOurs(message) && (message.msg_flags & MSG_CTRUNC) == 0 &&
        descriptors.size() == handedOver && isConnectedUserSocket(descriptors[0].get()) &&
        isSocketPairEnd(descriptors[1].get())) {
      ino_t const netNs = namespaceOf(descriptors[0].get());
      return Visitor{std::move(descriptors[0]), std::move(descriptors[1]), netNs};
    }
  }
}

void Door::answer(int lifeline, int error) {
  send(lifeline, &error, sizeof error, MSG_DONTWAIT | MSG_NOSIGNAL);
}

} // namespace Tickdu
