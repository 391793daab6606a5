// The vantle tool's commands. Each Add...Command registers one subcommand on the application; its
// callback runs the command and stores the process exit status in *status. Failures are thrown
// as vantle::Error and reported by main (stderr, exit 1).
#pragma once

#include <CLI/CLI.hpp>

#include "vantle/vantle.hpp"

namespace vantle::tool {

void AddInfoCommand(CLI::App& app, const Library& lib, int* status);
void AddDumpCommand(CLI::App& app, const Library& lib, int* status);
void AddConvertCommand(CLI::App& app, const Library& lib, int* status);
void AddValidateCommand(CLI::App& app, const Library& lib, int* status);
void AddDiffCommand(CLI::App& app, const Library& lib, int* status);

}  // namespace vantle::tool
