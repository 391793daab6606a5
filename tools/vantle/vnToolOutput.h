// The vantle tool's output forms: JSON values of fields and rows, RFC 4180 CSV fields, aligned
// terminal tables, and the text of optional-parameter values.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "vnToolModel.h"

namespace vantle::tool {

// A field value as JSON: integers and finite floats as numbers, booleans as booleans, null as null,
// every other value as its text.
nlohmann::ordered_json JsonValue(const TColumn& column, const std::optional<std::string>& value);

// A row as a JSON object {"id", "state", ["master"], "values": {column: value}}; a nested column's
// value is the array of its detail rows (found in byMaster of its child level), recursively. A
// field never assigned (as a delta's unchanged values are) is left out of "values"; a null one is
// null.
nlohmann::ordered_json JsonRow(const TLevel& level, const TRow& row, bool withMaster);

// A CSV field: quoted when it holds a comma, a quotation mark, CR or LF (quotes doubled).
std::string CsvField(const std::string& text);

// Prints the table to out with each column as wide as its widest cell (widths in code points).
void PrintTable(std::FILE* out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

// The text with control characters written as \n, \r, \t or \xHH, so that a table cell stays on
// its line.
std::string EscapeControls(const std::string& text);

// The value of an optional parameter as text, by its type word: numbers, booleans, strings, arrays
// of numbers as [a, b], bytes as hex.
std::string ParamText(const OptParam& p);

// A cell of a table or CSV row: the value's text, nullText for null, empty for a field never
// assigned; a nested column shows how many detail rows its master has.
std::string CellText(const TLevel& level, size_t column, const TRow& row, const char* nullText);

}  // namespace vantle::tool
