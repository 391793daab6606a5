// vantle convert IN OUT [--to binary|xml]: loads IN (either format) through AppendPacket and writes
// it with SaveToPacket, so parameters, row states and the change log travel unchanged. The format
// follows OUT's suffix (.xml: XML, anything else: binary) unless --to gives it.
#include <fmt/core.h>

#include <algorithm>

#include "vnToolCommands.h"
#include "vnToolModel.h"

namespace vantle::tool {

namespace {

bool HasXmlSuffix(const std::string& path) {
  if (path.size() < 4) return false;
  std::string suffix = path.substr(path.size() - 4);
  std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
  return suffix == ".xml";
}

}  // namespace

void AddConvertCommand(CLI::App& app, const Library& lib, int* status) {
  auto* cmd = app.add_subcommand("convert", "Convert a packet between the binary and the XML format");
  auto in = std::make_shared<std::string>(), out = std::make_shared<std::string>(), to = std::make_shared<std::string>();
  cmd->add_option("IN", *in, "The packet to read (binary or XML)")->required();
  cmd->add_option("OUT", *out, "The packet to write")->required();
  cmd->add_option("--to", *to, "Output format (default: xml when OUT ends in .xml, else binary)")
      ->check(CLI::IsMember({"binary", "xml"}));
  cmd->callback([=, &lib] {
    const Format format = to->empty() ? (HasXmlSuffix(*out) ? Format::Xml : Format::Binary)
                                      : (*to == "xml" ? Format::Xml : Format::Binary);
    Dataset ds = lib.dataset();
    try {
      ds.load(ReadWithProgress(*in));
    } catch (const Error& e) {
      throw Error(e.code(), *in + ": " + e.what());
    }
    Bytes packet;
    try {
      packet = ds.save(format);
    } catch (const Error& e) {
      throw Error(e.code(), *out + ": " + e.what());
    }
    WriteWithProgress(*out, packet);
    *status = 0;
  });
}

}  // namespace vantle::tool
