// vantle convert IN OUT [--to binary|xml]: loads IN (either format) through AppendPacket and writes
// it with SaveToPacket, so parameters, row states and the change log travel unchanged. The format
// follows OUT's suffix (.xml: XML, anything else: binary) unless --to gives it.
#include "vnToolCommands.h"
#include "vnToolModel.h"

namespace vantle::tool {

void AddPacketToPacketCommand(CLI::App& app, const std::string& name, const std::string& help,
                              const std::string& inHelp, const std::string& outHelp, int* status,
                              std::function<void(const std::string& in, const std::string& out, Format format)> run) {
  auto* cmd = app.add_subcommand(name, help);
  auto in = std::make_shared<std::string>(), out = std::make_shared<std::string>(), to = std::make_shared<std::string>();
  cmd->add_option("IN", *in, inHelp)->required();
  cmd->add_option("OUT", *out, outHelp)->required();
  cmd->add_option("--to", *to, "Output format (default: xml when OUT ends in .xml, else binary)")
      ->check(CLI::IsMember({"binary", "xml"}));
  cmd->callback([=] {
    run(*in, *out, OutputFormat(*out, *to));
    *status = 0;
  });
}

void AddConvertCommand(CLI::App& app, const Library& lib, int* status) {
  AddPacketToPacketCommand(app, "convert", "Convert a packet between the binary and the XML format",
                           "The packet to read (binary or XML)", "The packet to write", status,
                           [&lib](const std::string& in, const std::string& out, Format format) {
                             Dataset ds = LoadDataset(lib, in);
                             SavePacket(ds, out, format);
                           });
}

}  // namespace vantle::tool
