// A host built against an installed tree: it links the engine, defines a dataset through the C++
// API, inserts a record and reads it back. Exit 0 and "consumer ok" when everything matched.
#include <cstdio>

#include "vantle/vantle.hpp"

int main() {
  try {
    vantle::Dataset ds = vantle::Library::linked().dataset();
    ds.define("PEOPLE", {{"ID", vantle::Type::Int32}, {"NAME", vantle::Type::String, 20}});
    vantle::Cursor cur(ds);
    vantle::Record r = cur.prepare();
    r.set("ID", 7);
    r.set("NAME", "Ada");
    cur.add(r);
    if (cur.count() != 1 || !cur.first() || cur.get<int32_t>("ID") != 7 || cur.get<std::string>("NAME") != "Ada") {
      std::puts("consumer: wrong record read back");
      return 1;
    }
  } catch (const vantle::Error& e) {
    std::printf("consumer: %s\n", e.what());
    return 1;
  }
  std::puts("consumer ok");
  return 0;
}
