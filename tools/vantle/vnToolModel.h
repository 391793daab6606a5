// The vantle tool's picture of a packet: the packet is loaded into a dataset through AppendPacket,
// and every level (the top dataset and each nested dataset, depth first) is read once through a
// cursor on its change view, so that deleted rows are seen with their states as well.
//
// Invariants: a level's columns are its leaf fields in field-number order (composite parents and the
// engine's link field left out; array elements named NAME[k], ADT children PARENT.CHILD); every row
// holds one value per column, nullopt for null. Rows keep the change view's order (record-ID order).
// Cost: one pass over each level's records, O(records x columns) text conversions.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantle/vantle.hpp"

namespace vantle::tool {

// One column of a level.
struct TColumn {
  uint32_t fieldNo = 0;   // field number in the level's dataset
  std::string name;       // display name (NAME, NAME[k], PARENT.CHILD)
  DSFLDDesc desc{};       // the field's descriptor
  int child = -1;         // nested field: index of its level in TLevel::children, else -1
};

// One record as the change view shows it.
struct TRow {
  uint32_t id = 0;        // record ID
  uint8_t status = 0;     // status byte (dsRec... bits)
  uint32_t master = 0;    // nested level: the master record's ID (the link field), else 0
  std::vector<std::optional<std::string>> values;  // per column, as Record::text gives it
  std::vector<bool> unassigned;  // per column: null because never assigned (null state nullBlank)
};

// A dataset level of the packet.
struct TLevel {
  std::string name;       // the top level: "top"; nested: the nested field's name
  std::string path;       // nested: the names from the first nested level down, joined with "."
                          // (LINES, LINES.PARTS); the top level: "top"
  Dataset ds;
  Layout layout;
  std::vector<TColumn> columns;
  std::vector<TRow> rows;
  std::vector<std::unique_ptr<TLevel>> children;  // one per nested field, in field order
  uint32_t linkField = 0;                          // the link field's number, 0 at the top level

  std::map<uint32_t, std::vector<size_t>> byMaster;  // nested level: row indexes by master record ID

  explicit TLevel(Dataset d) : ds(std::move(d)) {}
  // The rows of this nested level whose master record has this ID, in row order.
  std::vector<const TRow*> DetailsOf(uint32_t masterId) const;
  // Rows whose state counts as present (not deleted).
  size_t LiveRows() const;
};

// A loaded packet: its format and its levels.
struct TPacket {
  Format format = Format::Binary;
  std::unique_ptr<TLevel> top;
  // The level with this path or name (the first found depth first), or null.
  const TLevel* Find(const std::string& nameOrPath) const;
};

// The change kind of a status byte, named: unchanged, inserted, modified, deleted, or
// "inserted+deleted" for a record inserted and deleted again.
std::string StateName(uint8_t status);
bool IsDeleted(uint8_t status);

// The packet type name of a field type (string, i4, nested, string.uni, adt, array, ...).
std::string TypeName(uint32_t fieldType);
// The name of a sub-type code, or its number.
std::string SubTypeName(uint32_t subType);

// What of each row LoadPacket reads: its ID, state and master only, or its values too.
enum class TRowContent { States, Values };

// Reads the packet file (with a progress bar on a terminal for large files) and loads it.
// Throws vantle::Error with the engine's code and message when the packet does not load.
TPacket LoadPacket(const Library& lib, const std::string& path, TRowContent content = TRowContent::Values);
// Loads the packet bytes (already read).
TPacket LoadPacketBytes(const Library& lib, const Bytes& bytes, TRowContent content = TRowContent::Values);

// A fresh dataset with the packet file loaded; errors name the file.
Dataset LoadDataset(const Library& lib, const std::string& path);
// The format to write OUT in: `to` when given ("binary" or "xml"), else XML for a .xml suffix (any
// case) and binary otherwise.
Format OutputFormat(const std::string& out, const std::string& to);
// Streams the dataset as a packet into the file; errors name the file.
void SavePacket(Dataset& ds, const std::string& path, Format format);

// Reads a whole file; shows a progress bar on stderr when it is a terminal and the file is larger
// than 64 MiB.
Bytes ReadWithProgress(const std::string& path);
// Writes a whole file, with the same progress bar.
void WriteWithProgress(const std::string& path, const Bytes& bytes);
void WriteWithProgress(const std::string& path, const uint8_t* data, size_t size);

}  // namespace vantle::tool
