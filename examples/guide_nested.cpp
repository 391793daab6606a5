// Guide (docs/guide.md), section 6: nested datasets. A nested field gives every order its own set
// of lines; the lines of all orders live in one child dataset, each tied to its order by the record
// ID in the child's LINK_FIELD. A cursor on the lines linked to the cursor on the orders shows and
// adds the lines of the current order.
#include <cstdio>

#include "vantle/vantle.hpp"

int main() {
  using vantle::Type;
  vantle::Dataset orders = vantle::Library::linked().dataset();
  orders.define("ORDERS", {
      {"ORDER_ID", Type::Int32},
      {"LINES", Type::Nested, {{"PRODUCT", Type::String, 20}, {"QTY", Type::Int32}}},
  });
  vantle::Dataset lines = orders.nested("LINES");
  const uint32_t link = lines.layout().find("LINK_FIELD");

  vantle::Cursor orderCur(orders), lineCur(lines);
  orderCur.link_detail(lineCur);  // lineCur now follows orderCur's current order
  for (int32_t id : {1, 2}) {
    vantle::Record o = orderCur.prepare();
    o.set("ORDER_ID", id);
    orderCur.add(o);
    for (int k = 1; k <= id; ++k) {
      vantle::Record l = lineCur.prepare();  // the link field is set to the current order
      l.set("PRODUCT", k == 1 ? "rope" : "cleat");
      l.set("QTY", k * 10);
      lineCur.add(l);
    }
  }
  int total = 0;
  for (const vantle::Record& o : orderCur) {  // lineCur follows each order in turn
    std::printf("order %d has %d line(s)\n", *o.get<int32_t>("ORDER_ID"), lineCur.count());
    if (lineCur.count() != *o.get<int32_t>("ORDER_ID")) return 1;
  }
  vantle::Cursor all(lines);  // an unlinked cursor shows the lines of every order
  for (const vantle::Record& l : all) {
    std::printf("line of order record %u: %s x %d\n", *l.get<uint32_t>(link), l.get<std::string>("PRODUCT")->c_str(),
                *l.get<int32_t>("QTY"));
    total += *l.get<int32_t>("QTY");
  }
  return total == 40 ? 0 : 1;
}
