// The vantle tool's output forms (see vnToolOutput.h).
#include "vnToolOutput.h"

#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace vantle::tool {

namespace {

// Number of code points of UTF-8 text (continuation bytes not counted).
size_t DisplayWidth(const std::string& s) {
  size_t n = 0;
  // Continuation bytes have the top bits 10, so a two-byte letter such as C3 A9 counts once.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

template <class T>
bool ParseNumber(const std::string& s, T& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed: "12a" stops at the letter and fails, and an out-of-range
  // number fails through ec.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

// A number that does not parse leaves its case by break and is returned as its text, so no value
// is lost.
nlohmann::ordered_json JsonValue(const TColumn& column, const std::optional<std::string>& value) {
  if (!value) return nullptr;
  const std::string& s = *value;
  switch (column.desc.fieldType) {
    case dsfInt16: case dsfInt32: case dsfInt64: {
      int64_t v;
      if (ParseNumber(s, v)) return v;
      break;
    }
    case dsfUInt16: case dsfUInt32: case dsfUInt64: {
      uint64_t v;
      if (ParseNumber(s, v)) return v;
      break;
    }
    case dsfFloat: {
      double v;
      // from_chars also accepts "inf" and "nan", which JSON numbers cannot express; they go out as
      // text.
      if (ParseNumber(s, v) && std::isfinite(v)) return v;
      break;
    }
    case dsfBoolean: return s == "true";
    default: break;
  }
  return s;
}

// Needs a row read with TRowContent::Values, because values and unassigned are indexed by column.
nlohmann::ordered_json JsonRow(const TLevel& level, const TRow& row, bool withMaster) {
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  for (size_t i = 0; i < level.columns.size(); ++i) {
    const TColumn& c = level.columns[i];
    if (row.unassigned[i]) continue;  // never assigned (a delta's unchanged value): left out
    // A nested column with a value but no detail rows becomes an empty array; a null one takes the
    // other branch and becomes null.
    if (c.child >= 0 && row.values[i]) {
      const TLevel& child = *level.children[static_cast<size_t>(c.child)];
      nlohmann::ordered_json details = nlohmann::ordered_json::array();
      // Details include deleted rows, told apart by their state. The master is left out, as the
      // enclosing object already shows it.
      for (const TRow* d : child.DetailsOf(row.id)) details.push_back(JsonRow(child, *d, false));
      values[c.name] = std::move(details);
    } else {
      values[c.name] = JsonValue(c, row.values[i]);
    }
  }
  nlohmann::ordered_json out = {{"id", row.id}, {"state", StateName(row.status)}};
  if (withMaster) out["master"] = row.master;
  out["values"] = std::move(values);
  return out;
}

// With a"b the result is "a""b"; text without any of the four characters is returned unchanged.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Rows may be shorter than the header but should not be longer, since the padding looks up the
// width by cell position.
void PrintTable(std::FILE* out, const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> width(header.size());
  for (size_t i = 0; i < header.size(); ++i) width[i] = DisplayWidth(header[i]);
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size() && i < width.size(); ++i) width[i] = std::max(width[i], DisplayWidth(r[i]));
  auto line = [&](const std::vector<std::string>& cells) {
    std::string s;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) s += "  ";
      s += cells[i];
      // The last cell is not padded, so lines carry no added trailing blanks. The subtraction
      // cannot wrap, because width is the maximum over these same cells.
      if (i + 1 < cells.size()) s.append(width[i] - DisplayWidth(cells[i]), ' ');
    }
    fmt::print(out, "{}\n", s);
  };
  line(header);
  std::vector<std::string> rule;
  for (size_t w : width) rule.push_back(std::string(w, '-'));
  line(rule);
  for (const auto& r : rows) line(r);
}

std::string EscapeControls(const std::string& text) {
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // A backslash in the text is not doubled, so the result is for display and cannot be reliably
    // turned back. Bytes from 0x80 up pass through, which keeps UTF-8 intact.
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (u < 0x20 || u == 0x7F) out += fmt::format("\\x{:02x}", u);
    else out += c;
  }
  return out;
}

std::string ParamText(const OptParam& p) {
  const uint32_t type = p.packetType(), size = p.props & 0xFFFF;
  const Bytes& v = p.value;
  auto number = [&](const uint8_t* b, uint32_t n) -> std::string {
    if (n == 0 || n > 8) return detail::HexText(b, n);
    uint64_t u = 0;
    std::memcpy(&u, b, n);
    // For two bytes FE FF, u is 0xFFFE; bit 15 is set, so the upper 48 bits are filled and the
    // result is -2. Eight bytes need no extension, and a shift by 64 would be undefined.
    if (type == 1 && n < 8 && (u >> (n * 8 - 1)) & 1) u |= ~uint64_t(0) << (n * 8);  // sign-extend
    if (type == 1) return std::to_string(static_cast<int64_t>(u));
    if (type == 3) return u ? "true" : "false";
    if (type == 4 && n == 8) {
      double d;
      std::memcpy(&d, b, 8);
      return detail::FloatText(d);
    }
    return std::to_string(u);
  };
  if (p.props & (1u << 23)) {  // array-valued: a 4-byte count, then the elements
    if (v.size() < 4) return detail::HexText(v.data(), v.size());
    uint32_t count;
    std::memcpy(&count, v.data(), 4);
    std::string out = "[";
    // The count is held against the bytes present: with size 2, count 3 and 8 bytes in all,
    // elements end at 6 and 8, the third would end at 10, and two are printed. A zero size gives
    // "[]".
    for (uint32_t i = 0; i < count && size && 4 + (size_t(i) + 1) * size <= v.size(); ++i)
      out += (i ? ", " : "") + number(v.data() + 4 + size_t(i) * size, size);
    return out + "]";
  }
  if (type == 9) return detail::Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(v.data()), strnlen(reinterpret_cast<const char*>(v.data()), v.size())));
  // A value whose length differs from the declared size is shown as hex instead.
  if (type >= 1 && type <= 4 && v.size() == size) return number(v.data(), size);
  return detail::HexText(v.data(), v.size());
}

std::string CellText(const TLevel& level, size_t k, const TRow& row, const char* nullText) {
  const std::optional<std::string>& value = row.values[k];
  if (!value) return row.unassigned[k] ? "" : nullText;
  const TColumn& column = level.columns[k];
  if (column.child >= 0) {
    // Counts deleted detail rows too, since DetailsOf does not filter by state.
    const size_t n = level.children[static_cast<size_t>(column.child)]->DetailsOf(row.id).size();
    return fmt::format("{} row{}", n, n == 1 ? "" : "s");
  }
  return *value;
}

}  // namespace vantle::tool
