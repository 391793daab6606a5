// Guide (docs/guide.md), section 2: a first dataset. Define fields, insert records through a
// cursor, read them back in insertion order and by field name, with a null value seen as an empty
// std::optional.
#include <cstdio>

#include "vantle/vantle.hpp"

int main() {
  using vantle::Type;
  vantle::Dataset people = vantle::Library::linked().dataset();
  people.define("PEOPLE", {
      {"ID", Type::Int32, 0, 0, vantle::fldstAutoInc},   // numbered by the engine on insert
      {"NAME", Type::String, 30, 0, 0, vantle::fldAttrRequired},
      {"BORN", Type::Date},
      {"SALARY", Type::Bcd, 10, 2},
  });

  vantle::Cursor cur(people);
  struct { const char* name; int year; const char* salary; } rows[] = {
      {"Ada", 1815, "1200.00"}, {"Charles", 1791, nullptr}, {"Grace", 1906, "4100.50"}};
  for (const auto& row : rows) {
    vantle::Record r = cur.prepare();
    r.set("NAME", row.name);
    r.set("BORN", vantle::Date::from_civil(row.year, 1, 1));
    if (row.salary) r.set("SALARY", row.salary);  // left unset: the field stays null
    cur.add(r);
  }

  int count = 0;
  for (const vantle::Record& r : cur) {
    const int32_t id = *r.get<int32_t>("ID");
    const std::string name = *r.get<std::string>("NAME");
    const std::optional<vantle::Decimal> salary = r.get<vantle::Decimal>("SALARY");
    std::printf("%d %-8s born %s salary %s\n", id, name.c_str(), r.get<vantle::Date>("BORN")->to_string().c_str(),
                salary ? salary->to_string().c_str() : "(none)");
    if (id != ++count) return 1;  // auto-increment numbers 1, 2, 3
  }
  return count == 3 ? 0 : 1;
}
