// Byte strings written as hex, so that a test can state what it expects on the wire and a failure
// shows where the bytes differ.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "pelix/Overlay.h"

namespace Testing {

// Blanks are ignored.
inline std::vector<U8> fromHex(std::string text) {
  std::erase(text, ' ');
  std::vector<U8> bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<U8>(std::stoi(text.substr(i * 2, 2), nullptr, 16));
  }
  return bytes;
}

// A blank stands before every fourth byte.
inline std::string toHex(Pelix::Bytes bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    text += fmt::format("{}{:02x}", i > 0 && i % 4 == 0 ? " " : "", bytes[i]);
  }
  return text;
}

} // namespace Testing
