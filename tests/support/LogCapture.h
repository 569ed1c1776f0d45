// Collects the log for as long as it exists.
#pragma once

#include <vector>

#include "zem/Log.h"

namespace Testing {

class LogCapture {
public:
  // The lines that contain `text`, such as the name of a message.
  std::vector<std::string> lines(std::string_view text = "") const {
    std::vector<std::string> found = lines_;
    std::erase_if(found, [&](auto const& line) { return line.find(text) == std::string::npos; });
    return found;
  }

  void clear() { lines_.clear(); }

private:
  std::vector<std::string> lines_;
  Zem::LogSink sink_{[this](std::string const& line) { lines_.push_back(line); }};
};

} // namespace Testing
