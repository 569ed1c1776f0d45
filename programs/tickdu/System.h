// Small helpers around system calls. One that fails while a namespace is being opened throws
// std::system_error, whose code becomes the host's answer.
#pragma once

#include <linux/filter.h>
#include <sys/socket.h>

#include "tickdu/core/Environment.h"
#include "zem/Descriptor.h"

namespace Tickdu {

// The result, unless it is negative.
int check(long result, char const* what);

// Non-blocking, in the namespace that the calling thread is in.
Zem::Descriptor openSocket(int domain, int type, int protocol);

template <class Value>
int setOption(Zem::Descriptor const& socket, int level, int name, Value const& value) {
  return setsockopt(socket.get(), level, name, &value, sizeof value);
}

template <class Address> int bindTo(Zem::Descriptor const& socket, Address const& address) {
  return bind(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address);
}

// In a user namespace the size is capped by the machine's limit.
void sizeReceiveBuffer(Zem::Descriptor const& socket, int bytes);
void sizeSendBuffer(Zem::Descriptor const& socket, int bytes);

void attachFilter(Zem::Descriptor const& socket, std::span<sock_filter> program);

// The value of a netlink attribute, or no bytes.
Bytes attribute(Bytes attributes, U16 type);

Time monotonicNow();

} // namespace Tickdu
