// Sends junk, as fast as it can, to every NETLINK_USERSOCK port of its network namespace and to
// multicast groups 1 and 2, for as many seconds as its argument says. It is what any local user can
// do to the engine link.
#include <linux/netlink.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<sockaddr_nl> targets(unsigned ownPort) {
  std::set<unsigned> ports;
  std::ifstream table("/proc/net/netlink");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string socket;
    int protocol = -1;
    unsigned port = 0;
    if (fields >> socket >> protocol >> port && protocol == NETLINK_USERSOCK && port != ownPort) {
      ports.insert(port);
    }
  }
  std::vector<sockaddr_nl> to{{.nl_family = AF_NETLINK, .nl_groups = 1},
                              {.nl_family = AF_NETLINK, .nl_groups = 2}};
  for (unsigned const port : ports) {
    to.push_back({.nl_family = AF_NETLINK, .nl_pid = port});
  }
  return to;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  int const flood = socket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK);
  sockaddr_nl own{.nl_family = AF_NETLINK};
  socklen_t length = sizeof own;
  if (flood < 0 || bind(flood, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
      getsockname(flood, reinterpret_cast<sockaddr*>(&own), &length) != 0) {
    std::perror("netlink_flood");
    return 1;
  }
  std::array<char, 16> junk{};
  std::puts("flooding");
  std::fflush(stdout);
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(argv[1]));
  while (std::chrono::steady_clock::now() < end) {
    auto to = targets(own.nl_pid);
    std::vector<iovec> data(to.size(), iovec{junk.data(), junk.size()});
    std::vector<mmsghdr> messages(to.size());
    for (std::size_t i = 0; i < to.size(); ++i) {
      messages[i].msg_hdr = {
          .msg_name = &to[i], .msg_namelen = sizeof to[i], .msg_iov = &data[i], .msg_iovlen = 1};
    }
    for (int round = 0; round < 10000; ++round) {
      for (std::size_t sent = 0; sent < messages.size();) {
        // Past one that is full, on to the next.
        int const count =
            sendmmsg(flood, messages.data() + sent, messages.size() - sent, MSG_DONTWAIT);
        sent += count > 0 ? count : 1;
      }
    }
  }
  return 0;
}
