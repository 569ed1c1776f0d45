// `vigild status`: the published state, read from the store, as tables or as JSON.
#pragma once

#include <filesystem>
#include <iosfwd>

namespace Vigild {

struct StatusOptions {
  bool json = false;
  bool history = false;
};

// Throws, with a text for the user, when no agent runs on the directory or its store is unreadable.
void printStatus(std::filesystem::path const& stateDir, StatusOptions options, std::ostream& out);

} // namespace Vigild
