// The flight recorder: every trace point leaves a compact record in a mapped file, which outlives a
// crash. Each level has a ring of its own, so that detail never pushes out the rare events.
#pragma once

#include <array>
#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "zem/Types.h"

namespace FastTrail {

constexpr std::size_t levels = 10;

// In KiB, for each level.
using SizeTable = std::array<U32, levels>;

// Opens the file in the directory FASTTRAILDIR, or else the current one, with the process id in
// place of "%d". An earlier file of that name is kept with the suffix ".1". A file that this
// process has open already stays, with its sizes and all that it holds, so that one trail tells
// what led from each agent to the next. Throws when the file cannot be made.
void initialize(std::string_view fileName, SizeTable const& sizes);
void close();

// Prints a file's records, oldest first. Throws when it is no trail file.
void print(std::filesystem::path const& file, std::ostream& out);

} // namespace FastTrail
