// The vantle tool's commands. Each Add...Command registers one subcommand on the application; its
// callback runs the command and stores the process exit status in *status. Failures are thrown
// as vantle::Error and reported by main (stderr, exit 1).
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "vantle/vantle.hpp"

namespace vantle::tool {

// Registers a command that reads the packet IN and writes a packet OUT in the format --to names,
// else the one OUT's suffix implies; run gets IN, OUT and that format.
void AddPacketToPacketCommand(CLI::App& app, const std::string& name, const std::string& help,
                              const std::string& inHelp, const std::string& outHelp, int* status,
                              std::function<void(const std::string& in, const std::string& out, Format format)> run);

void AddInfoCommand(CLI::App& app, const Library& lib, int* status);
void AddDumpCommand(CLI::App& app, const Library& lib, int* status);
void AddConvertCommand(CLI::App& app, const Library& lib, int* status);
void AddValidateCommand(CLI::App& app, const Library& lib, int* status);
void AddDiffCommand(CLI::App& app, const Library& lib, int* status);
void AddDeltaCommand(CLI::App& app, const Library& lib, int* status);
// provide and resolve (vnCmdResolver.cpp): the server side over SQL databases.
void AddResolverCommands(CLI::App& app, const Library& lib, int* status);

}  // namespace vantle::tool
