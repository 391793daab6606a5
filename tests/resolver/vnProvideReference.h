// The provider as it was before it wrote packets in one pass: every row read into memory first,
// every column measured over all of them, the rows added to a dataset that logs no changes, and the
// dataset streamed by the engine. The tests compare the one-pass provider's packets byte for byte
// with this one's, so that the engine's own streaming stays the authority on what a packet holds.
#pragma once

#include "vnProvideTypes.h"
#include "vnResolver.h"
#include "vnValues.h"

namespace vantle::test {

using namespace vantle::resolver;

inline Bytes ReferenceProvide(const Library& lib, resolver::TDatabase& db, const std::string& sql, Format format) {
  auto st = db.Prepare(sql);
  std::vector<std::vector<TValue>> rows;
  std::vector<provide::TColumnStats> stats;
  while (st->Step()) {
    rows.emplace_back();
    stats.resize(static_cast<size_t>(st->ColumnCount()));
    for (int c = 0; c < st->ColumnCount(); ++c) {
      rows.back().push_back(st->Column(c));
      stats[static_cast<size_t>(c)].See(TValueRef(rows.back().back()));
    }
  }
  stats.resize(static_cast<size_t>(st->ColumnCount()));
  const provide::TResultShape shape = provide::ShapeOf(db, *st);
  std::vector<FieldDef> fields;
  for (int c = 0; c < st->ColumnCount(); ++c)
    fields.push_back(provide::FieldFor(shape.names[static_cast<size_t>(c)], st->ColumnType(c), stats[static_cast<size_t>(c)]));
  st.reset();

  Dataset ds = lib.dataset();
  ds.define(shape.table.empty() ? "QUERY" : shape.table, fields);
  ds.set_property(dspLogChanges, 0);
  {
    Cursor cur(ds);
    Record rec = cur.prepare();
    for (const std::vector<TValue>& row : rows) {
      cur.check(cur.get()->PrepareRecord(rec.data()), "PrepareRecord");
      for (size_t c = 0; c < row.size(); ++c) PutValue(cur.get(), rec, static_cast<uint32_t>(c + 1), row[c]);
      cur.check(cur.get()->AddRecord(rec.data()), "AddRecord");
    }
  }
  for (const provide::TTableParam& p : provide::TableParams(shape)) ds.add_param(0, p.name, p.props, p.value);
  return ds.save(format);
}

}  // namespace vantle::test
