#include <CLI/CLI.hpp>

#include <iostream>

#include "fasttrail/FastTrail.h"
#include "vigild/Host.h"
#include "vigild/Status.h"

namespace {

constexpr int failed = 1;
constexpr int badInput = 2;

struct Options {
  std::string config;
  std::string stateDir = "/run/vigil";
  std::string trail = stateDir + "/Bfd.ft";
  Vigild::StatusOptions status;
};

void check(std::string const& file) {
  Vigild::Config const config = Vigild::loadConfig(file);
  fmt::print("{}: valid (requests: {}, tunnels: {})\n", file, config.requests.size(),
             config.tunnels.size());
}

void addCommands(CLI::App& app, Options& options) {
  CLI::App* const run = app.add_subcommand(
      "run", "Run in the foreground. SIGHUP reloads; SIGTERM says AdminDown and stops");
  run->callback([&] { Vigild::runHost(options.config, options.stateDir); });

  CLI::App* const validate = app.add_subcommand("check", "Validate a configuration file");
  validate->callback([&] { check(options.config); });

  CLI::App* const status = app.add_subcommand("status", "Show the sessions of the running agent");
  status->add_flag("--json", options.status.json, "Print JSON instead of a table");
  status->add_flag("--history", options.status.history, "Show the recent failures too");
  status->callback([&] { Vigild::printStatus(options.stateDir, options.status, std::cout); });

  CLI::App* const trail = app.add_subcommand("trail", "Print the agent's most recent traces");
  trail
      ->add_option("file", options.trail,
                   "Bfd.ft in the state directory; Bfd.ft.1 is the run before")
      ->type_name("FILE")
      ->capture_default_str();
  trail->callback([&] { FastTrail::print(options.trail, std::cout); });

  for (CLI::App* const command : {run, validate}) {
    command->add_option("--config", options.config, "The configuration file")
        ->type_name("FILE")
        ->required();
  }
  for (CLI::App* const command : {run, status}) {
    command->add_option("--state-dir", options.stateDir, "Where the agent keeps its state")
        ->type_name("DIR")
        ->capture_default_str();
  }
}

} // namespace

int main(int argc, char** argv) {
  CLI::App app("Vigil: BFD (RFC 5880) that survives its own restart.", "vigild");
  Options options;
  try {
    addCommands(app, options);
    app.require_subcommand(1);
    app.parse(argc, argv);
    return 0;
  } catch (CLI::ParseError const& error) {
    return app.exit(error) == 0 ? 0 : badInput;
  } catch (Vigild::ConfigError const& error) {
    std::cerr << error.what() << '\n';
    return badInput;
  } catch (std::exception const& error) {
    std::cerr << "vigild: " << error.what() << '\n';
    return failed;
  }
}
