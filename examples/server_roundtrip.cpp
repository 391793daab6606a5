// The whole round trip against an SQLite database: the server provides a table as a packet, the
// host edits it, a second user changes one of the same rows meanwhile, the server resolves the
// host's delta and answers with the change it refused, and the host reconciles by taking the
// server's values. Run without arguments it works in a temporary database and checks the result.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "vnResolver.h"

using namespace vantle;

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "vantle-roundtrip-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  const std::string url = "sqlite:" + dir + "/shop.db";
  int status = 1;
  try {
    Library lib = Library::linked();
    auto db = resolver::TDatabase::Open(url);
    db->Execute("CREATE TABLE stock (item VARCHAR(20) PRIMARY KEY, qty INTEGER NOT NULL)");
    db->Execute("INSERT INTO stock VALUES ('bolts', 100), ('nuts', 100), ('washers', 100)");

    // The host loads the table and changes it.
    Dataset stock = lib.dataset();
    stock.load(resolver::ProvideTable(lib, *db, "stock"));
    Cursor cur(stock);
    for (bool more = cur.first(); more; more = cur.next()) {
      Record r = cur.edit();
      r.set("qty", *cur.get<int32_t>("qty") - 10);  // ten of each sold
      cur.update(r);
    }
    Record r = cur.prepare();
    r.set("item", "rivets");
    r.set("qty", 500);
    cur.add(r);

    // Meanwhile another user changes the nuts.
    auto other = resolver::TDatabase::Open(url);
    other->Execute("UPDATE stock SET qty = 75 WHERE item = 'nuts'");

    // The server applies what it can and answers with what it could not.
    const Bytes delta = stock.extract_delta().save();
    const resolver::TResolveResult answer = resolver::Resolve(lib, *db, "stock", delta);
    std::printf("applied %u change(s), %u refused\n", answer.applied, answer.failed);
    stock.reconcile(delta, answer.errors, [](const ReconcileError& e) {
      std::printf("refused (0x%04X): %s\n", e.code, e.message.c_str());
      return ReconcileAction::Refresh;  // take the server's values
    });
    stock.merge_changes();

    for (const Record& row : cur) std::printf("%-8s %d\n", row.get<std::string>("item")->c_str(), *row.get<int32_t>("qty"));
    Dataset again = lib.dataset();
    again.load(resolver::ProvideTable(lib, *db, "stock"));
    status = answer.failed == 1 && Cursor(again).count() == 4 && cur.count() == 4 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  std::filesystem::remove_all(dir);
  return status;
}
