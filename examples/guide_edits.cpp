// Guide (docs/guide.md), section 4: changing records. Modify and delete through a cursor, undo the
// newest change, roll back to a savepoint, and make what is left permanent with merge_changes.
// Every edit is logged until then; the cursor's state() tells how a record stands.
#include <cstdio>

#include "vantle/vantle.hpp"

int main() {
  using vantle::Type;
  vantle::Dataset stock = vantle::Library::linked().dataset();
  stock.define("STOCK", {{"ITEM", Type::String, 20}, {"QTY", Type::Int32}});
  vantle::Cursor cur(stock);
  for (const char* item : {"bolts", "nuts", "washers"}) {
    vantle::Record r = cur.prepare();
    r.set("ITEM", item);
    r.set("QTY", 100);
    cur.add(r);
  }
  stock.merge_changes();  // the three records are now unchanged

  // Modify the first record: read it into an edit copy, change a field, store it.
  cur.first();
  vantle::Record edit = cur.edit();
  edit.set("QTY", 80);
  cur.update(edit);
  std::printf("after the modify: %s has %d, state 0x%02X (modified)\n", cur.get<std::string>("ITEM")->c_str(),
              *cur.get<int32_t>("QTY"), cur.state());
  if (cur.state() != vantle::dsRecModified) return 1;

  const int32_t savepoint = stock.savepoint();
  cur.next();
  cur.remove();  // delete "nuts"
  std::printf("after the delete: %d records\n", cur.count());
  stock.rollback_to(savepoint);  // the delete is undone, the modify stays
  std::printf("after the rollback: %d records\n", cur.count());
  if (cur.count() != 3) return 1;

  cur.undo();  // undoes the modify
  cur.first();
  std::printf("after the undo: %s has %d\n", cur.get<std::string>("ITEM")->c_str(), *cur.get<int32_t>("QTY"));
  if (cur.get<int32_t>("QTY") != 100) return 1;

  stock.merge_changes();
  return stock.property(vantle::dspChangedRecordCount) == 0 ? 0 : 1;
}
