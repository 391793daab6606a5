// vantle: the command-line tool for data packets. Subcommands: info, dump, convert, validate, diff,
// delta.
// Every failure is printed to stderr as "vantle: <what>: <message> (<code>)" with exit status 1
// (diff: 2, since 1 there means the packets differ).
#include <fmt/core.h>

#include <CLI/CLI.hpp>

#include "vnToolCommands.h"

int main(int argc, char** argv) {
  CLI::App app{"vantle: look into, check, convert and compare Vantle data packets (binary or XML)"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Print the help of every command");
  int status = 0;
  int errorStatus = 1;
  try {
    const vantle::Library lib = vantle::Library::linked();
    vantle::tool::AddInfoCommand(app, lib, &status);
    vantle::tool::AddDumpCommand(app, lib, &status);
    vantle::tool::AddConvertCommand(app, lib, &status);
    vantle::tool::AddValidateCommand(app, lib, &status);
    vantle::tool::AddDiffCommand(app, lib, &status);
    vantle::tool::AddDeltaCommand(app, lib, &status);
    vantle::tool::AddResolverCommands(app, lib, &status);
    app.parse_complete_callback([&] {
      if (app.got_subcommand("diff")) errorStatus = 2;
    });
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const vantle::Error& e) {
    fmt::print(stderr, "vantle: {}\n", e.what());
    return errorStatus;
  } catch (const std::exception& e) {
    fmt::print(stderr, "vantle: {}\n", e.what());
    return errorStatus;
  }
  return status;
}
