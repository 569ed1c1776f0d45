// Addresses and other values written in a test as the text that an operator would type.
#pragma once

#include <string_view>

namespace Testing {

// Throws, and so fails the test, for a text that is no T.
template <class T> T parsed(std::string_view text) {
  return T::parse(text).value();
}

} // namespace Testing
