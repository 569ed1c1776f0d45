#include <fmt/chrono.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "fasttrail/Layout.h"

namespace FastTrail {
namespace {

struct Line {
  double time;
  std::size_t level;
  std::string text;
};

std::string expand(std::string_view point, std::string_view arguments) {
  std::size_t const mark = point.find(Layout::formatMark);
  std::string text(point.substr(0, mark));
  std::string_view format = point.substr(mark + 1);
  while (!arguments.empty()) {
    std::size_t const open = format.find('{');
    std::size_t const close = format.find('}', open);
    if (close == std::string_view::npos) {
      break;
    }
    std::string_view const argument = arguments.substr(1, U8(arguments.front()));
    text.append(format.substr(0, open)).append(argument);
    format.remove_prefix(close + 1);
    arguments.remove_prefix(argument.size() + 1);
  }
  return text.append(format);
}

// The ring's bytes in the order of writing, less the oldest, which a record that was being written
// may have begun to overwrite.
std::string unroll(std::string_view ring, U64 written) {
  std::size_t const start = written % ring.size();
  std::string bytes = std::string(ring.substr(start)).append(ring.substr(0, start));
  return bytes.erase(0, ring.size() - std::min<U64>(written, ring.size() - Layout::largestRecord));
}

// Newest first.
void readRing(std::string_view bytes, std::string_view texts, std::size_t level,
              std::vector<Line>& lines) {
  Layout::Trailer trailer{};
  while (bytes.size() >= sizeof trailer) {
    bytes.remove_suffix(sizeof trailer);
    std::memcpy(&trailer, bytes.data() + bytes.size(), sizeof trailer);
    if (trailer.argumentBytes > bytes.size() || trailer.point >= texts.size() ||
        !(trailer.time >= 0 && trailer.time < 1e11)) {
      return;
    }
    std::string_view const text = texts.substr(trailer.point);
    lines.push_back({trailer.time, level,
                     expand(text.substr(0, text.find('\0')),
                            bytes.substr(bytes.size() - trailer.argumentBytes))});
    bytes.remove_suffix(trailer.argumentBytes);
  }
}

std::vector<Line> readLines(std::string_view file) {
  Layout::Header header{};
  file.copy(reinterpret_cast<char*>(&header), sizeof header);
  auto const fits = [&](Layout::Ring const& ring) {
    return ring.size > Layout::largestRecord && U64(ring.offset) + ring.size <= file.size();
  };
  if (header.magic != Layout::magic || !std::ranges::all_of(header.rings, fits)) {
    throw std::runtime_error("not a trace file");
  }
  std::vector<Line> lines;
  for (std::size_t level = 0; level < levels; ++level) {
    Layout::Ring const& ring = header.rings[level];
    readRing(unroll(file.substr(ring.offset, ring.size), ring.written),
             file.substr(sizeof header, Layout::textCapacity), level, lines);
  }
  std::ranges::reverse(lines);
  std::ranges::stable_sort(lines, {}, &Line::time);
  return lines;
}

} // namespace

void print(std::filesystem::path const& file, std::ostream& out) {
  std::string bytes(std::filesystem::file_size(file), '\0');
  if (!std::ifstream(file, std::ios::binary).read(bytes.data(), std::ssize(bytes))) {
    throw std::runtime_error("cannot be read");
  }
  for (Line const& line : readLines(bytes)) {
    auto const microseconds = std::llround(line.time * 1e6);
    out << fmt::format("{:%FT%T}.{:06}Z {} {}\n", fmt::gmtime(microseconds / 1'000'000),
                       microseconds % 1'000'000, line.level, line.text);
  }
}

} // namespace FastTrail
