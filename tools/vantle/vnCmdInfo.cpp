// vantle info FILE: the packet's format and, for every level, its columns (type, size, sub-type,
// attributes), indexes, properties, parameters, row count and pending changes by kind; as text or
// as one JSON document (--format json).
#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "vnToolCommands.h"
#include "vnToolModel.h"
#include "vnToolOutput.h"

namespace vantle::tool {

namespace {

// The name sits in a fixed-size array, and one that fills it has no terminating NUL, so strnlen
// stops the read at the array's end.
std::string FieldName(const DSFLDDesc& d) { return std::string(d.name, strnlen(d.name, sizeof d.name)); }

// Size as the type shows it: string(20), bcd(10,2), bytes(16); empty for fixed-size types.
std::string SizeText(const DSFLDDesc& d) {
  switch (d.fieldType) {
    case dsfString: case dsfWideString: case dsfBytes: case dsfVarBytes: case dsfBlob:
      // A size of 0 gives an empty string, which LevelJson takes as a reason to leave the size key
      // out.
      return d.units1 ? fmt::format("{}", d.units1) : "";
    // units1 and units2 are joined with a comma: 10 and 2 give "10,2".
    case dsfBcd: case dsfFmtBcd: return fmt::format("{},{}", d.units1, d.units2);
    case dsfADT: case dsfNested: return fmt::format("{} fields", d.units1);
    case dsfArray: return fmt::format("{} elements", d.units1);
    default: return "";
  }
}

// The attributes are bits of one mask, so a column can yield several names, or none; calculated is
// a separate member of the descriptor and is tested on its own.
std::vector<std::string> AttributeNames(const DSFLDDesc& d) {
  std::vector<std::string> out;
  if (d.attributes & fldAttrHidden) out.push_back("hidden");
  if (d.attributes & fldAttrReadOnly) out.push_back("readonly");
  if (d.attributes & fldAttrRequired) out.push_back("required");
  if (d.attributes & fldAttrLink) out.push_back("link");
  if (d.calculated) out.push_back("calculated");
  return out;
}

struct TChanges {
  size_t inserted = 0, modified = 0, deleted = 0;
};
// Tallies rows by the word StateName gives for their status. Each comparison adds 0 or 1, so a row
// raises at most one counter, and a row in some other state raises none.
TChanges CountChanges(const TLevel& l) {
  TChanges c;
  for (const TRow& r : l.rows) {
    const std::string s = StateName(r.status);
    c.inserted += s == "inserted";
    c.modified += s == "modified";
    c.deleted += s == "deleted";
  }
  return c;
}

// The dataset properties a packet carries, by their packet names, in the order packets write them.
std::vector<std::pair<std::string, nlohmann::ordered_json>> Properties(const TLevel& l) {
  const DSProps p = l.ds.props();
  std::vector<std::pair<std::string, nlohmann::ordered_json>> out;
  // Flags are listed only when set, while LCID and CHANGE_LOG below are always added, so the
  // result is never empty.
  if (p.isDelta) out.emplace_back("DATASET_DELTA", true);
  if (p.readOnly) out.emplace_back("READONLY", true);
  if (l.ds.property(dspConstraints)) out.emplace_back("CONSTRAINTS", true);
  if (const uint32_t md = l.ds.property(dspMDSemantics)) out.emplace_back("MD_SEMANTICS", md);
  out.emplace_back("LCID", uint32_t{p.localeId});
  out.emplace_back("CHANGE_LOG", l.ds.savepoint());
  return out;
}

// Field numbers start at 1, and 0 means the parameter belongs to the dataset itself. With three
// fields, 3 reads fields[2], while 4 is past the end and comes back as the text "field 4".
std::string ParamField(const TLevel& l, const OptParam& p) {
  if (p.fieldNo == 0) return "dataset";
  if (p.fieldNo <= l.layout.fields.size()) return FieldName(l.layout.fields[p.fieldNo - 1]);
  return fmt::format("field {}", p.fieldNo);
}

// Builds the description of one level and, by recursion, of its children. The JSON output prints
// it as it is, and PrintLevel reads the same keys back, so a key renamed here must be renamed
// there too.
nlohmann::ordered_json LevelJson(const TLevel& l) {
  nlohmann::ordered_json columns = nlohmann::ordered_json::array();
  for (uint32_t no = 1; no <= l.layout.fields.size(); ++no) {
    const DSFLDDesc& d = l.layout.fields[no - 1];
    nlohmann::ordered_json c = {{"number", no}, {"name", FieldName(d)}, {"type", TypeName(d.fieldType)}};
    // size, subtype and parent are written only when they have a value; attributes is always
    // written, as an array that may be empty, because PrintLevel loops over it unconditionally.
    if (const std::string size = SizeText(d); !size.empty()) c["size"] = size;
    if (d.subType) c["subtype"] = SubTypeName(d.subType);
    if (d.parentField) c["parent"] = d.parentField;
    c["attributes"] = AttributeNames(d);
    columns.push_back(std::move(c));
  }
  nlohmann::ordered_json indexes = nlohmann::ordered_json::array();
  for (const IndexInfo& i : l.ds.indexes()) {
    if (i.name == "DEFAULT_ORDER" || i.name == "CHANGEINDEX") continue;
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    // The test for 0 comes first because f - 1 would wrap around on an unsigned 0. A number
    // outside the layout is shown as its digits instead of a name.
    for (uint32_t f : i.fields) keys.push_back(f && f <= l.layout.fields.size() ? FieldName(l.layout.fields[f - 1]) : std::to_string(f));
    indexes.push_back({{"name", i.name}, {"fields", keys}, {"unique", i.unique}});
  }
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  for (auto& [k, v] : Properties(l)) props[k] = v;
  nlohmann::ordered_json params = nlohmann::ordered_json::array();
  for (const OptParam& p : l.ds.params())
    params.push_back({{"name", p.name}, {"field", ParamField(l, p)}, {"type", p.packetType()}, {"value", ParamText(p)}});
  const TChanges ch = CountChanges(l);
  nlohmann::ordered_json out = {{"level", l.path},
                        {"columns", columns},
                        {"indexes", indexes},
                        {"properties", props},
                        {"parameters", params},
                        {"rows", l.LiveRows()},
                        {"changes", {{"inserted", ch.inserted}, {"modified", ch.modified}, {"deleted", ch.deleted}}}};
  // Children are appended in the order of l.children; PrintLevel pairs the two lists by position.
  nlohmann::ordered_json nested = nlohmann::ordered_json::array();
  for (const auto& c : l.children) nested.push_back(LevelJson(*c));
  out["nested"] = std::move(nested);
  return out;
}

// l and j must describe the same level. j is const, and operator[] on a const object requires the
// key to exist, so the optional keys are read through value() with an empty default.
void PrintLevel(const TLevel& l, const nlohmann::ordered_json& j) {
  const auto& ch = j["changes"];
  fmt::print("\nlevel {}: {} row{}; pending changes: {} inserted, {} modified, {} deleted\n", l.path,
             l.LiveRows(), l.LiveRows() == 1 ? "" : "s", ch["inserted"].get<size_t>(), ch["modified"].get<size_t>(),
             ch["deleted"].get<size_t>());
  fmt::print("  columns:\n");
  std::vector<std::vector<std::string>> rows;
  for (const auto& c : j["columns"]) {
    std::string attrs;
    for (const auto& a : c["attributes"]) attrs += (attrs.empty() ? "" : ",") + a.get<std::string>();
    // The column's number is 1-based, so field 1 is fields[0]; the descriptor is fetched again for
    // its parentField.
    const DSFLDDesc& d = l.layout.fields[c["number"].get<size_t>() - 1];
    // A field with a parent is indented by two spaces, however deep it lies.
    const std::string indent(d.parentField ? 2 : 0, ' ');
    rows.push_back({"    " + std::to_string(c["number"].get<uint32_t>()), indent + c["name"].get<std::string>(),
                    c["type"].get<std::string>(), c.value("size", ""), c.value("subtype", ""), attrs});
  }
  // Empties the stream's buffer so that the heading is out before PrintTable writes the table.
  std::fflush(stdout);
  PrintTable(stdout, {"    #", "name", "type", "size", "subtype", "attributes"}, rows);
  if (!j["indexes"].empty()) {
    fmt::print("  indexes:\n");
    for (const auto& i : j["indexes"]) {
      std::string keys;
      for (const auto& k : i["fields"]) keys += (keys.empty() ? "" : ", ") + k.get<std::string>();
      fmt::print("    {} ({}){}\n", i["name"].get<std::string>(), keys, i["unique"].get<bool>() ? " unique" : "");
    }
  }
  fmt::print("  properties:");
  // dump() writes the value as JSON text, so a set flag reads READONLY=true.
  for (const auto& [k, v] : j["properties"].items()) fmt::print(" {}={}", k, v.dump());
  fmt::print("\n");
  if (!j["parameters"].empty()) {
    fmt::print("  parameters:\n");
    for (const auto& p : j["parameters"])
      fmt::print("    {} ({}, type {}): {}\n", p["name"].get<std::string>(), p["field"].get<std::string>(),
                 p["type"].get<uint32_t>(), p["value"].get<std::string>());
  }
  for (size_t i = 0; i < l.children.size(); ++i) PrintLevel(*l.children[i], j["nested"][i]);
}

}  // namespace

void AddInfoCommand(CLI::App& app, const Library& lib, int* status) {
  auto* cmd = app.add_subcommand("info", "Show a packet's format, columns, indexes, properties, parameters, "
                                          "row counts and pending changes of every level");
  // The callback runs during parsing, after this function has returned, so the option targets are
  // shared pointers that the lambda copies. lib is held by reference and must outlive the parse.
  auto file = std::make_shared<std::string>();
  auto format = std::make_shared<std::string>("text");
  cmd->add_option("FILE", *file, "The packet file (binary or XML)")->required();
  cmd->add_option("--format", *format, "Output form")->check(CLI::IsMember({"text", "json"}));
  cmd->callback([=, &lib] {
    // Only row states are requested, as the report counts rows and changes but shows no cell
    // values.
    const TPacket p = LoadPacket(lib, *file, TRowContent::States);
    const char* formatName = p.format == Format::Xml ? "xml" : "binary";
    nlohmann::ordered_json j = LevelJson(*p.top);
    if (*format == "json") {
      nlohmann::ordered_json doc = {{"file", *file}, {"format", formatName}, {"top", std::move(j)}};
      // With the default handler dump() throws on invalid UTF-8; replace substitutes the bad
      // bytes, so an odd file or field name still prints.
      fmt::print("{}\n", doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } else {
      fmt::print("file: {}\nformat: {}\n", *file, formatName);
      PrintLevel(*p.top, j);
    }
    *status = 0;
  });
}

}  // namespace vantle::tool
