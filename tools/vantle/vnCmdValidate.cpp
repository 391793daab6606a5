// vantle validate FILE...: loads each packet into a fresh dataset. Prints "FILE: ok" on stdout for
// each that loads and "FILE: <message> (<code>)" on stderr for each that does not; exit status 0
// when all load, else 1.
#include <fmt/core.h>

#include "vnToolCommands.h"
#include "vnToolModel.h"

namespace vantle::tool {

void AddValidateCommand(CLI::App& app, const Library& lib, int* status) {
  auto* cmd = app.add_subcommand("validate", "Check that packets load; exit 1 if any does not");
  auto files = std::make_shared<std::vector<std::string>>();
  cmd->add_option("FILE", *files, "Packet files")->required();
  cmd->callback([=, &lib] {
    int failed = 0;
    for (const std::string& f : *files) {
      try {
        LoadDataset(lib, f);
        fmt::print("{}: ok\n", f);
      } catch (const Error& e) {
        ++failed;
        std::fflush(stdout);
        fmt::print(stderr, "{}\n", e.what());  // the message starts with the file's name
      }
    }
    *status = failed ? 1 : 0;
  });
}

}  // namespace vantle::tool
