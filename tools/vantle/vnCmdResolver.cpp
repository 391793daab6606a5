// vantle provide --db URL (--sql SELECT... | --table T) OUT [--to binary|xml]: a query's rows as a
// packet, field types from the database's column types, PRIMARY_KEY from the table's key.
// vantle resolve --db URL --table T DELTA ERRORS [--all-or-nothing] [--to binary|xml]: applies the
// delta packet to table T in one transaction and writes the error packet for the reconcile (empty
// of rows when every change was applied). Prints what it applied; exit status 0 when every change
// was applied, 3 when some were refused (they are in ERRORS), 1 when the delta as a whole could not
// be applied (the database is then unchanged).
// URL: sqlite:PATH or a PostgreSQL connection string (postgresql://...).
#include <fmt/core.h>

#include "vnResolver.h"
#include "vnToolCommands.h"
#include "vnToolModel.h"

namespace vantle::tool {

namespace {

// Opens the database; its failures become Error with the resolver's database code.
std::unique_ptr<resolver::TDatabase> OpenDatabase(const std::string& url) {
  try {
    return resolver::TDatabase::Open(url);
  } catch (const resolver::TDbError& e) {
    throw Error(resolver::codes::database, e.what());
  }
}

// Runs f, turning a database failure into Error.
template <class F>
auto WithDatabase(F&& f) {
  try {
    return f();
  } catch (const resolver::TDbError& e) {
    throw Error(resolver::codes::database, e.what());
  }
}

// The bytes of a packet in a safe array, accessed for the guard's life (no copy).
class TPacketData {
 public:
  explicit TPacketData(SAFEARRAY* sa) : sa_(sa) {
    int32_t ub = -1;
    void* data = nullptr;
    if (!sa || SafeArrayGetUBound(sa, 1, &ub) != S_OK || ub < -1 || SafeArrayAccessData(sa, &data) != S_OK)
      throw Error(codes::invalidHandle, "provide: the packet cannot be read");
    data_ = static_cast<const uint8_t*>(data);
    size_ = static_cast<size_t>(ub + 1);
  }
  TPacketData(const TPacketData&) = delete;
  TPacketData& operator=(const TPacketData&) = delete;
  ~TPacketData() { SafeArrayUnaccessData(sa_); }
  const uint8_t* bytes() const { return data_; }
  size_t size() const { return size_; }

 private:
  SAFEARRAY* sa_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

void AddResolverCommands(CLI::App& app, const Library& lib, int* status) {
  struct TOptions {
    std::string db, sql, table, out, to, delta, errors;
    bool allOrNothing = false;
  };
  auto o = std::make_shared<TOptions>();

  auto* provide = app.add_subcommand("provide", "Run a query against a database and write its rows as a packet");
  provide->add_option("--db", o->db, "sqlite:PATH or a PostgreSQL connection string (postgresql://...)")->required();
  auto* sql = provide->add_option("--sql", o->sql, "The query (SELECT ...)");
  provide->add_option("--table", o->table, "A table to read whole (SELECT * FROM the table)")->excludes(sql);
  provide->add_option("OUT", o->out, "The packet to write")->required();
  provide->add_option("--to", o->to, "Output format (default: xml when OUT ends in .xml, else binary)")
      ->check(CLI::IsMember({"binary", "xml"}));
  provide->callback([o, &lib, status] {
    if (o->sql.empty() == o->table.empty()) throw Error(resolver::codes::badQuery, "provide: give --sql or --table");
    auto db = OpenDatabase(o->db);
    const Format format = OutputFormat(o->out, o->to);
    const SafeArrayPtr packet = WithDatabase([&] {
      return o->table.empty() ? resolver::ProvidePacket(lib, *db, o->sql, format)
                              : resolver::ProvideTablePacket(lib, *db, o->table, format);
    });
    TPacketData data(packet.get());
    WriteWithProgress(o->out, data.bytes(), data.size());
    *status = 0;
  });

  auto* resolve = app.add_subcommand("resolve", "Apply a delta packet to a database table and write the error packet");
  resolve->add_option("--db", o->db, "sqlite:PATH or a PostgreSQL connection string (postgresql://...)")->required();
  resolve->add_option("--table", o->table, "The table the delta changes")->required();
  resolve->add_option("DELTA", o->delta, "The delta packet (binary or XML)")->required();
  resolve->add_option("ERRORS", o->errors, "The error packet to write, for the reconcile")->required();
  resolve->add_flag("--all-or-nothing", o->allOrNothing, "Roll the whole delta back when any change fails");
  resolve->add_option("--to", o->to, "Format of ERRORS (default: xml when it ends in .xml, else binary)")
      ->check(CLI::IsMember({"binary", "xml"}));
  resolve->callback([o, &lib, status] {
    auto db = OpenDatabase(o->db);
    const Bytes delta = ReadWithProgress(o->delta);
    const resolver::TResolveResult r = WithDatabase([&] {
      try {
        return resolver::Resolve(lib, *db, o->table, delta, o->allOrNothing, OutputFormat(o->errors, o->to));
      } catch (const Error& e) {
        throw Error(e.code(), o->delta + ": " + e.what());
      }
    });
    WriteWithProgress(o->errors, r.errors);
    if (r.rolledBack)
      fmt::print("rolled back: {} change(s) failed, nothing applied\n", r.failed);
    else
      fmt::print("applied {} change(s), {} refused\n", r.applied, r.failed);
    *status = r.failed ? 3 : 0;
  });
}

}  // namespace vantle::tool
