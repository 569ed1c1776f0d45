// The operator's guide and the programs' catalogues of log messages name the same messages, and no
// message is defined outside a catalogue.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using testing::IsEmpty;

fs::path const source = VIGIL_SOURCE_DIR;

std::string read(fs::path const& file) {
  std::ostringstream text;
  // A file that cannot be opened yields an empty string, not an error.
  text << std::ifstream(file).rdbuf();
  return text.str();
}

struct Definition {
  std::string file; // relative to the source tree
  std::string identifier;
  std::string name;
};

std::vector<Definition> definitions() {
  // Matches both `LogMessage X{"X"` and `LogMessage X{.name = "X"`. `\s` also takes line breaks,
  // so a definition may be spread over lines; this is why whole files are searched.
  std::regex const definition(R"re(LogMessage\s+(\w+)\s*\{\s*(?:\.name\s*=\s*)?"(\w+)")re");
  std::vector<Definition> found;
  for (char const* const folder : {"platform", "src", "programs"}) {
    for (auto const& entry : fs::recursive_directory_iterator(source / folder)) {
      if (entry.path().extension() != ".h" && entry.path().extension() != ".cpp") {
        continue;
      }
      // Has to be a named variable: the match iterator points into it.
      std::string const text = read(entry.path());
      for (std::sregex_iterator match(text.begin(), text.end(), definition), end; match != end;
           ++match) {
        // The path is made relative so that it compares equal to the entries of `catalogues`.
        found.push_back({fs::relative(entry.path(), source).string(), (*match)[1], (*match)[2]});
      }
    }
  }
  return found;
}

// The names in the first column of the table under "## Log".
std::set<std::string> documented() {
  std::string const guide = read(source / "docs/operations.md");
  std::size_t const start = guide.find("\n## Log\n");
  // Searching from `start + 1` steps over the section's own heading. If no heading follows, the
  // count is larger than what is left and `substr` stops at the end. If the section itself is
  // absent, `substr` throws and the test fails.
  std::string const section = guide.substr(start, guide.find("\n## ", start + 1) - start);
  std::regex const name("`([A-Z][A-Z0-9_]+)`");
  std::set<std::string> names;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    // The search starts at 1 to skip the bar that opens a table row. A line without a further bar
    // is kept whole, so a name in backticks in the section's prose counts as documented too.
    std::string const first = line.substr(0, line.find('|', 1));
    for (std::sregex_iterator match(first.begin(), first.end(), name), end; match != end; ++match) {
      names.insert((*match)[1]);
    }
  }
  return names;
}

TEST(Catalogue, EveryMessageIsDefinedInItsProgramsCatalogueAndDocumented) {
  std::set<std::string> const catalogues = {
      "platform/zem/PlatformLog.h", "src/engine/OperatorLog.h", "programs/vigild/Messages.h",
      "programs/tickdu/Messages.h"};
  std::set<std::string> const guide = documented();
  std::set<std::string> defined;
  for (auto const& [file, identifier, name] : definitions()) {
    EXPECT_TRUE(catalogues.contains(file)) << name << " is defined in " << file;
    EXPECT_EQ(identifier, name) << "in " << file;
    EXPECT_TRUE(guide.contains(name)) << name << " is not in docs/operations.md";
    defined.insert(name);
  }
  std::vector<std::string> undefined;
  // Needs both ranges sorted, which `std::set` provides.
  std::ranges::set_difference(guide, defined, std::back_inserter(undefined));
  EXPECT_THAT(undefined, IsEmpty()) << "documented, but defined nowhere";
  // Without this, a pattern or folder list that finds nothing could pass against an empty guide.
  EXPECT_GT(defined.size(), 20U);
}

} // namespace
