// What a trace point hands to the trail: the place is written to the file once, and each record
// holds only the time and the arguments.
#pragma once

#include <array>
#include <string_view>

#include "zem/Types.h"

namespace FastTrail {

// All ones while a file is open, so that a trace can test its own levels and this in one branch.
extern U32 recordedLevels;

struct Point {
  int level;
  char const* function;
  U32 file = 0; // which opening of the trail `text` belongs to
  U32 text = 0;
};

class Record {
public:
  static constexpr U32 capacity = 496;

  // Cuts off what does not fit.
  void add(std::string_view argument);

  // Each pair of braces in `format` stands for the next argument.
  void write(Point& point, std::string_view facility, std::string_view format, double time) const;

private:
  U32 size_ = 0;
  std::array<char, capacity> bytes_;
};

} // namespace FastTrail
