// Declared SQL type names to TSqlType (see vnSqlType.h). Cost: one pass over the name.
#include "vnSqlType.h"

#include <cctype>
#include <string>
#include <vector>

namespace vantle::resolver {

namespace {

using K = TSqlType::Kind;

struct TWord {
  const char* word;
  K kind;
};

// Entries are upper case because the parser upper-cases each word before comparing, and a word
// must match whole: "INTERVAL" does not match INT.
constexpr TWord kWords[] = {
    {"BOOL", K::Boolean},      {"BOOLEAN", K::Boolean},   {"SMALLINT", K::Int16},   {"INT2", K::Int16},
    {"TINYINT", K::Int16},     {"INT", K::Int32},         {"INTEGER", K::Int32},    {"INT4", K::Int32},
    {"MEDIUMINT", K::Int32},   {"BIGINT", K::Int64},      {"INT8", K::Int64},       {"REAL", K::Real},
    {"FLOAT", K::Real},        {"FLOAT4", K::Real},       {"FLOAT8", K::Real},      {"DOUBLE", K::Real},
    {"DECIMAL", K::Decimal},   {"NUMERIC", K::Decimal},   {"DATE", K::Date},        {"TIME", K::Time},
    {"DATETIME", K::DateTime}, {"TIMESTAMP", K::DateTime}, {"TIMESTAMPTZ", K::DateTime}, {"CHAR", K::Text},
    {"CHARACTER", K::Text},    {"VARCHAR", K::Text},      {"NCHAR", K::Text},       {"NVARCHAR", K::Text},
    {"TEXT", K::Text},         {"CLOB", K::Text},         {"BLOB", K::Blob},        {"BYTEA", K::Blob},
};

}  // namespace

TSqlType ParseDeclaredType(std::string_view declared) {
  std::vector<std::string> words;
  std::vector<uint32_t> numbers;  // the numbers in the parentheses: width, or precision and scale
  std::string cur;
  bool inParens = false;
  // Ends the current word or number; a run of separators, as in ", ", leaves cur empty and adds
  // nothing.
  auto flush = [&] {
    if (cur.empty()) return;
    if (inParens) {
      // At most nine digits, so the value (up to 999999999) fits uint32_t and stoul cannot throw.
      // Anything else in the parentheses is dropped, so "VARCHAR(MAX)" yields no number.
      if (cur.size() <= 9 && std::isdigit(static_cast<unsigned char>(cur[0])))
        numbers.push_back(static_cast<uint32_t>(std::stoul(cur)));
    } else {
      words.push_back(cur);
    }
    cur.clear();
  };
  for (char ch : declared) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '_') {
      cur += static_cast<char>(std::toupper(c));
    } else {
      // Flush before inParens changes: in "VARCHAR(20)" the "(" must file VARCHAR as a word and
      // the ")" must file 20 as a number.
      flush();
      if (c == '(') inParens = true;
      if (c == ')') inParens = false;
    }
  }
  // A name such as "BIGINT" ends without a separator, so its last word is still in cur.
  flush();

  TSqlType t;
  for (const std::string& w : words)
    if (w == "TIMESTAMP" || w == "TIMESTAMPTZ" || w == "DATETIME") t.kind = K::DateTime;
  // Skipped when a timestamp word already set the kind. Unknown words are passed over: "DOUBLE
  // PRECISION" stops at DOUBLE.
  for (size_t i = 0; t.kind == K::Unknown && i < words.size(); ++i)
    for (const TWord& k : kWords)
      if (words[i] == k.word) {
        t.kind = k.kind;
        break;
      }
  if (t.kind == K::Text && !numbers.empty()) t.width = numbers[0];
  if (t.kind == K::Decimal && !numbers.empty()) {
    t.precision = numbers[0];
    // NUMERIC(10,2) gives precision 10 and scale 2; NUMERIC(10) gives scale 0.
    t.scale = numbers.size() > 1 ? numbers[1] : 0;
  }
  return t;
}

}  // namespace vantle::resolver
