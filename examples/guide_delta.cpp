// Guide (docs/guide.md), section 9: sending changes to a server and taking its answer. The host
// extracts a delta of its pending changes and saves it as a packet; the server (played here by the
// same program) applies what it can and answers with an error packet naming the changes it refused,
// with its own values; the host reconciles: its handler decides what to do with each refused
// change.
#include <cstdio>
#include <cstring>

#include "vantle/vantle.hpp"

using vantle::Type;

namespace {

// The server's side: loads the delta, refuses the modification of a record it changed itself, and
// answers with an error packet (the delta's structure with six ERROR_ fields first). A changed
// record's ERROR_RECORDNO is its record ID in the delta + 1.
vantle::Bytes ServerAnswer(const vantle::Library& lib, const vantle::Bytes& deltaPacket) {
  vantle::Dataset delta = lib.dataset();
  delta.load(deltaPacket);
  vantle::Dataset errors = delta.clone(2, false);
  vantle::Cursor in(delta), out(errors);
  for (const vantle::Record& r : in) {
    if (r.status() != vantle::dsRecModified) continue;  // inserts and deletes go through
    vantle::Record e = out.prepare();
    e.set("ERROR_RECORDNO", static_cast<int32_t>(r.id() + 1));
    e.set("ERROR_RESPONSE", 1);
    e.set("ERROR_MESSAGE", "changed by another user");
    e.set("ERROR_CODE", 1);
    e.set("QTY", 75);  // the server's current value
    out.add(e);
  }
  return errors.save();
}

}  // namespace

int main() {
  vantle::Library lib = vantle::Library::linked();
  vantle::Dataset stock = lib.dataset();
  stock.define("STOCK", {{"ITEM", Type::String, 20}, {"QTY", Type::Int32}});
  vantle::Cursor cur(stock);
  auto add = [&](const char* item, int32_t qty) {
    vantle::Record r = cur.prepare();
    r.set("ITEM", item);
    r.set("QTY", qty);
    cur.add(r);
  };
  add("bolts", 100);
  add("nuts", 100);
  add("washers", 100);
  stock.merge_changes();  // as if loaded from the server

  // Local changes: bolts to 90, a new item, washers deleted.
  cur.first();
  vantle::Record e = cur.edit();
  e.set("QTY", 90);
  cur.update(e);
  add("rivets", 500);
  for (bool more = cur.first(); more; more = cur.next())
    if (cur.get<std::string>("ITEM") == "washers") {
      cur.remove();
      break;
    }

  // The delta holds the three changes; it travels as a packet.
  const vantle::Bytes deltaPacket = stock.extract_delta().save();
  const vantle::Bytes answer = ServerAnswer(lib, deltaPacket);

  // Reconcile: the handler takes the server's values for the refused change.
  int refused = 0;
  stock.reconcile(deltaPacket, answer, [&](const vantle::ReconcileError& err) {
    std::printf("refused (code %u): %s\n", err.code, err.message.c_str());
    ++refused;
    return vantle::ReconcileAction::Refresh;
  });
  stock.merge_changes();  // the server applied the other two changes

  for (const vantle::Record& r : cur) std::printf("%-8s %d\n", r.get<std::string>("ITEM")->c_str(), *r.get<int32_t>("QTY"));
  cur.first();
  return refused == 1 && cur.get<int32_t>("QTY") == 75 && cur.count() == 3 ? 0 : 1;
}
