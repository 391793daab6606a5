// Guide (docs/guide.md), section 5: order and search. A unique index keeps its key unique and gives
// an order; a cursor selects it and seeks a key; order_on sorts by any fields without an index.
#include <cstdio>

#include "vantle/vantle.hpp"

int main() {
  using vantle::Type;
  vantle::Dataset cities = vantle::Library::linked().dataset();
  cities.define("CITIES", {{"NAME", Type::String, 20}, {"POPULATION", Type::Int32}});
  cities.add_index("BY_NAME", {"NAME"}, /*unique=*/true);
  vantle::Cursor cur(cities);
  const std::pair<const char*, int32_t> rows[] = {{"Oslo", 709000}, {"Bergen", 286000}, {"Tromso", 77000}};
  for (auto [name, population] : rows) {
    vantle::Record r = cur.prepare();
    r.set("NAME", name);
    r.set("POPULATION", population);
    cur.add(r);
  }
  // A second "Oslo" breaks the unique index: the insert is refused with the engine's key violation.
  try {
    vantle::Record dup = cur.prepare();
    dup.set("NAME", "Oslo");
    cur.add(dup);
    return 1;
  } catch (const vantle::Error& e) {
    std::printf("refused: %s\n", e.what());
    if (e.code() != vantle::codes::keyViolation) return 1;
  }

  cur.select_index("BY_NAME");
  for (const vantle::Record& r : cur) std::printf("  %s\n", r.get<std::string>("NAME")->c_str());

  vantle::Record key = cur.prepare();
  key.set("NAME", "Bergen");
  if (!cur.seek(key, 1)) return 1;
  std::printf("Bergen has %d people\n", *cur.get<int32_t>("POPULATION"));

  cur.order_on({"POPULATION"}, {/*descending=*/true});
  cur.first();
  std::printf("largest: %s\n", cur.get<std::string>("NAME")->c_str());
  return cur.get<std::string>("NAME") == "Oslo" ? 0 : 1;
}
