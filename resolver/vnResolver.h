// The server side of the round trip over a SQL database: a provider that runs a query and writes its
// result as a data packet, and a resolver that applies a delta packet to a table in one transaction
// and answers with an error packet for the reconcile. Both reach the engine only through the C++ API
// (include/vantle/vantle.hpp) and the database only through TDatabase (vnDatabase.h).
//
// Providing: the columns' field types come from the database's types (integers by width, text as
// wide strings of the declared or the measured width, decimals with their precision and scale,
// dates, times, timestamps, booleans, blobs); a column whose type the database does not declare is
// typed by its values. When every column reads the same table and the result holds that table's
// whole primary key, the packet carries PRIMARY_KEY (the key's field numbers), and it always carries
// TABLE_NAME (kept in deltas) when the query reads one table. The rows go from the statement
// straight into the packet writer, one at a time (PostgreSQL sends them one at a time too); a first
// pass over the query measures the columns whose declared type leaves the width open, and a query
// whose integers turn out wider than declared is written again with them measured. Cost: one pass
// over the rows in the common case; memory: the packet.
//
// Resolving: every row of the delta is checked and converted before the database is touched: a
// packet that does not load, is not a delta, names another table (TABLE_NAME), holds a field the
// table does not have, lacks a key column, or holds a value that does not convert fails as a whole
// with Error(badDelta or wrongTable) and changes nothing. Then, in one transaction: inserts insert
// their assigned fields; modifies update the changed fields of the row whose primary key and whose
// changed fields still hold the delta's original values; deletes delete the row whose key and whose
// other non-blob fields hold the deleted record's values. A row that fails (a constraint, a row
// changed or removed by another writer) is not applied and becomes an error row with its code, the
// database's message and the row's current values (none when it is gone). allOrNothing rolls the
// whole delta back when any row fails; every row of the delta then gets an error row.
#pragma once

#include <cstdint>
#include <string>

#include "vantle/vantle.hpp"
#include "vnDatabase.h"

namespace vantle::resolver {

// Result codes of the resolver, in the C++ API's range for codes outside the engine's.
namespace codes {
constexpr uint32_t rowChanged = 0xF101;   // error row: another writer changed the row
constexpr uint32_t rolledBack = 0xF102;   // error row: applied, then rolled back with the whole delta
constexpr uint32_t badDelta = 0xF110;     // the delta is malformed or does not fit the table
constexpr uint32_t wrongTable = 0xF111;   // the delta was provided from another table
constexpr uint32_t database = 0xF112;     // the database failed (connection, statement, transaction)
constexpr uint32_t badQuery = 0xF113;     // a query result cannot be a packet (names, types, values)
}  // namespace codes
// ERROR_CODE of an error row otherwise: vantle::codes::recordNotFound (another writer removed the
// row), keyViolation (a unique or primary key),
// fieldRequired (NOT NULL), constraintFailed (check, foreign key, a refused value).

// The dataset parameter naming the table a packet was provided from (a string, kept in deltas).
inline constexpr char kTableParam[] = "TABLE_NAME";

// Runs sql and returns its rows as a packet in the format.
Bytes Provide(const Library& lib, TDatabase& db, const std::string& sql, Format format = Format::Binary);
// The whole table (SELECT * FROM the quoted name, once the catalog knows the table).
Bytes ProvideTable(const Library& lib, TDatabase& db, const std::string& table, Format format = Format::Binary);
// The same packets as the packet writer hands them out (a safe array), for a caller that passes a
// packet on without copying it again (the vantle tool writes it to its file).
SafeArrayPtr ProvidePacket(const Library& lib, TDatabase& db, const std::string& sql, Format format = Format::Binary);
SafeArrayPtr ProvideTablePacket(const Library& lib, TDatabase& db, const std::string& table,
                                Format format = Format::Binary);

struct TResolveResult {
  Bytes errors;             // the error packet (binary), for Dataset::reconcile
  uint32_t applied = 0;     // changes applied and committed
  uint32_t failed = 0;      // changes in the error packet
  bool rolledBack = false;  // allOrNothing and a change failed: nothing was committed
};

// Applies the delta packet to table; see above. Throws Error (badDelta, wrongTable, database) when
// the delta as a whole cannot be applied; the database is then unchanged.
TResolveResult Resolve(const Library& lib, TDatabase& db, const std::string& table, const Bytes& delta,
                       bool allOrNothing = false, Format errorFormat = Format::Binary);

}  // namespace vantle::resolver
