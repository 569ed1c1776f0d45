#include "vigild/Engine.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cerrno>

namespace Vigild {
namespace {

struct Answer {
  nlmsghdr header;
  nlmsgerr error;
};

// Two sockets of this process: the host's, connected to the one that stands for the engine's port.
class EngineLink : public testing::Test {
protected:
  EngineLink() {
    for (auto* socket : {&engine, &host}) {
      *socket = Zem::Descriptor(::socket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK));
      sockaddr_nl any{.nl_family = AF_NETLINK};
      EXPECT_EQ(bind(socket->get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    }
    int const on = 1;
    setsockopt(host.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    auto const to = portOf(engine);
    EXPECT_EQ(connect(host.get(), reinterpret_cast<sockaddr const*>(&to), sizeof to), 0);
  }

  static sockaddr_nl portOf(Zem::Descriptor const& socket) {
    sockaddr_nl address{};
    socklen_t length = sizeof address;
    getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return address;
  }

  void answer(U32 sequence, int error) {
    Answer const answer{
        {.nlmsg_len = sizeof(Answer), .nlmsg_type = NLMSG_ERROR, .nlmsg_seq = sequence},
        {.error = -error}};
    auto const to = portOf(host);
    ASSERT_EQ(sendto(engine.get(), &answer, sizeof answer, 0,
                     reinterpret_cast<sockaddr const*>(&to), sizeof to),
              ssize_t(sizeof answer));
  }

  Zem::Descriptor engine;
  Zem::Descriptor host;
};

// The port alone proves nothing: whoever binds it once the engine has died may answer from it.
TEST_F(EngineLink, AnAnswerCountsOnlyFromTheEngineProcess) {
  struct Case {
    pid_t engine;
    std::optional<int> taken;
  };
  for (auto const& [engineProcess, taken] :
       {Case{getpid(), EPERM}, Case{getppid(), std::nullopt}}) {
    answer(7, EPERM);
    EXPECT_EQ(readAnswer(host.get(), engineProcess, 7), taken) << "engine " << engineProcess;
  }
}

} // namespace
} // namespace Vigild
