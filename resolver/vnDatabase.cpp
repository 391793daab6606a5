// Opening a database by URL, and identifier quoting shared by every implementation.
#include "vnDatabase.h"

#include "vnSqlType.h"

namespace vantle::resolver {

// Chooses the SQLite or PostgreSQL implementation by the URL's prefix, and holds the quoting and
// catalog-reading code that depends on neither.
std::unique_ptr<TDatabase> OpenSqlite(const std::string& path);    // vnSqlite.cpp
std::unique_ptr<TDatabase> OpenPostgres(const std::string& conninfo);  // vnPostgres.cpp

std::unique_ptr<TDatabase> TDatabase::Open(const std::string& url) {
  if (url.rfind("sqlite:", 0) == 0) {
    std::string path = url.substr(7);
    if (path.rfind("//", 0) == 0) path = path.substr(2);  // sqlite:///abs/path and sqlite://rel
    if (path.empty()) throw TDbError(TDbFailure::Other, "no path in database URL " + url);
    return OpenSqlite(path);
  }
  // The URL goes on whole, prefix included, because libpq itself parses both URI forms.
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) return OpenPostgres(url);
  throw TDbError(TDbFailure::Other, "database URL must start with sqlite: or postgresql:// (got " + url + ")");
}

std::string TDatabase::QuoteName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    // A NUL would end the SQL text early wherever it is handled as a C string, leaving the quote
    // open.
    if (c == '\0') throw TDbError(TDbFailure::Other, "a name holds a NUL character");
    out += c;
    // Doubling keeps an inner quote from closing the identifier: a"b becomes "a""b".
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::vector<TCatalogColumn> TDatabase::ReadCatalog(TStatement& st) {
  std::vector<TCatalogColumn> out;
  while (st.Step()) {
    TCatalogColumn c;
    c.name = st.Column(0).s;
    c.type = ParseDeclaredType(st.Column(1).s);
    // The query must yield integers here and for the key position: null or text leaves i at 0,
    // read as nullable and not a key column.
    c.notNull = st.Column(2).i != 0;
    c.keyOrder = static_cast<uint32_t>(st.Column(3).i);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace vantle::resolver
