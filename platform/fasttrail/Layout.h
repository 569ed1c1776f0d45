// The trail file, as its writer and its reader both see it: a header, the texts of the trace
// points, and one ring of records for each level.
#pragma once

#include <array>

#include "fasttrail/FastTrail.h"
#include "fasttrail/Record.h"

namespace FastTrail::Layout {

constexpr std::array<char, 8> magic{'F', 'T', 'R', 'A', 'I', 'L', '0', '1'};
constexpr U32 textCapacity = 256 * 1024;

// In a trace point's text, between the place, which may hold braces of its own, and the format.
constexpr char formatMark = '\t';

struct Ring {
  U32 offset; // in the file
  U32 size;
  U64 written; // bytes, ever; advanced only once a record is whole
};

struct Header {
  std::array<char, 8> magic;
  U64 textUsed;
  std::array<Ring, levels> rings;
};

// A record is its arguments, each a length byte and text, and then this. It comes last because a
// reader can only begin at the newest record and go back.
struct Trailer {
  double time;
  U32 point; // where the trace point's NUL-terminated text begins among the texts
  U32 argumentBytes;
};

constexpr U32 largestRecord = Record::capacity + sizeof(Trailer);

} // namespace FastTrail::Layout
