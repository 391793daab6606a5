// vantle dump FILE [--level NAME] [--format table|csv|json] [--limit N]: the rows of one level (the
// top level unless --level names a nested one) with their row states. table is aligned for a
// terminal, csv follows RFC 4180 (CRLF line ends, a header line), json is one document in which
// the detail rows of every nested field sit inside their master row.
#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "vnToolCommands.h"
#include "vnToolModel.h"
#include "vnToolOutput.h"

namespace vantle::tool {

namespace {

struct TDumpOptions {
  std::string file;
  std::string level;
  std::string format = "table";
  size_t limit = 0;  // 0: every row
};

void Dump(const Library& lib, const TDumpOptions& o) {
  const TPacket p = LoadPacket(lib, o.file);
  const TLevel* l = o.level.empty() ? p.top.get() : p.Find(o.level);
  if (!l) throw Error(codes::noSuchField, fmt::format("{}: no level named {}", o.file, o.level));
  const bool nested = l != p.top.get();
  const size_t count = o.limit ? std::min(o.limit, l->rows.size()) : l->rows.size();

  if (o.format == "json") {
    nlohmann::ordered_json columns = nlohmann::ordered_json::array();
    for (const TColumn& c : l->columns) columns.push_back({{"name", c.name}, {"type", TypeName(c.desc.fieldType)}});
    // One document, written a row at a time (one line each) so that no second copy of the rows is
    // built in memory.
    constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
    fmt::print("{{\n  \"level\": {},\n  \"columns\": {},\n  \"rows\": [", nlohmann::ordered_json(l->path).dump(),
               columns.dump(-1, ' ', false, kReplace));
    for (size_t i = 0; i < count; ++i)
      fmt::print("{}\n    {}", i ? "," : "", JsonRow(*l, l->rows[i], nested).dump(-1, ' ', false, kReplace));
    fmt::print("{}]\n}}\n", count ? "\n  " : "");
    return;
  }
  std::vector<std::string> header{"#", "state"};
  if (nested) header.push_back("master");
  for (const TColumn& c : l->columns) header.push_back(c.name);
  const bool csv = o.format == "csv";
  std::vector<std::vector<std::string>> cells;
  for (size_t i = 0; i < count; ++i) {
    const TRow& r = l->rows[i];
    std::vector<std::string> line{std::to_string(r.id), StateName(r.status)};
    if (nested) line.push_back(std::to_string(r.master));
    for (size_t k = 0; k < l->columns.size(); ++k) line.push_back(CellText(*l, k, r, csv ? "" : "NULL"));
    cells.push_back(std::move(line));
  }
  if (!csv) {
    for (auto& line : cells)
      for (std::string& cell : line) cell = EscapeControls(cell);
    PrintTable(stdout, header, cells);
    return;
  }
  auto emit = [](const std::vector<std::string>& line) {
    std::string s;
    for (size_t i = 0; i < line.size(); ++i) s += (i ? "," : "") + CsvField(line[i]);
    fmt::print("{}\r\n", s);
  };
  emit(header);
  for (const auto& line : cells) emit(line);
}

}  // namespace

void AddDumpCommand(CLI::App& app, const Library& lib, int* status) {
  auto* cmd = app.add_subcommand("dump", "Print the rows of a level with their row states");
  auto o = std::make_shared<TDumpOptions>();
  cmd->add_option("FILE", o->file, "The packet file (binary or XML)")->required();
  cmd->add_option("--level", o->level, "A nested level, by its field name (LINES) or its path (LINES.PARTS); "
                                       "default: the top level");
  cmd->add_option("--format", o->format, "Output form: table (aligned), csv (RFC 4180) or json")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  cmd->add_option("--limit", o->limit, "At most this many rows (0: all)")->check(CLI::NonNegativeNumber);
  cmd->callback([=, &lib] {
    Dump(lib, *o);
    *status = 0;
  });
}

}  // namespace vantle::tool
