// Writes the sample data: examples/data/orders.xml and examples/data/orders.bin, one dataset in
// both packet formats. Orders with nested order lines; a memo blob, a decimal and a date; a unique
// primary key on ORDER_ID; and pending changes of every kind: after four orders are made permanent
// (MergeChanges), one order is inserted, one modified and one deleted.
//   make_orders [DIR]   (default: the current directory)
#include <cstdio>
#include <string>

#include "vantle/vantle.hpp"

using vantle::Date;
using vantle::Type;

namespace {

// Adds orders and their lines: the cursor on the lines is linked to the cursor on the orders, so a
// line added through it belongs to the order just added.
struct TOrderMaker {
  vantle::Cursor cur;
  vantle::Cursor lineCur;

  explicit TOrderMaker(vantle::Dataset& ds) : cur(ds), lineCur(ds.nested("LINES")) { cur.link_detail(lineCur); }

  void Add(int32_t id, const char* customer, Date ordered, const char* total, const char* note) {
    vantle::Record r = cur.prepare();
    r.set("ORDER_ID", id);
    r.set("CUSTOMER", customer);
    r.set("ORDERED", ordered);
    r.set("TOTAL", total);
    if (note) r.set("NOTE", std::string(note));
    else r.set("NOTE", std::nullopt);  // null, not left unassigned: both packet formats carry null alike
    cur.add(r);
    lineNo_ = 0;
  }
  void Line(const char* product, int32_t qty, const char* price) {
    vantle::Record l = lineCur.prepare();
    l.set("LINE_NO", ++lineNo_);
    l.set("PRODUCT", product);
    l.set("QTY", qty);
    l.set("PRICE", price);
    lineCur.add(l);
  }

 private:
  int32_t lineNo_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  try {
    vantle::Dataset orders = vantle::Library::linked().dataset();
    orders.define("ORDERS", {
        {"ORDER_ID", Type::Int32, 0, 0, 0, vantle::fldAttrRequired},
        {"CUSTOMER", Type::String, 30},
        {"ORDERED", Type::Date},
        {"TOTAL", Type::Bcd, 10, 2},
        {"NOTE", Type::Blob, 0, 0, vantle::fldstMemo},
        {"LINES", Type::Nested, {
            {"LINE_NO", Type::Int32},
            {"PRODUCT", Type::String, 20},
            {"QTY", Type::Int32},
            {"PRICE", Type::Bcd, 8, 2},
        }},
    });
    // The primary key travels in the packet as the PRIMARY_KEY parameter (an array of field numbers).
    const uint32_t keyField = orders.layout().find("ORDER_ID");
    vantle::Bytes key(8, 0);
    key[0] = 1;
    key[4] = static_cast<uint8_t>(keyField);
    orders.add_param(0, "PRIMARY_KEY", 0x820004, key);
    orders.add_index("PRIMARY_KEY", {"ORDER_ID"}, true);

    TOrderMaker m(orders);
    m.Add(1001, "Harbor Supplies", Date::from_civil(2024, 3, 4), "149.90", "Deliver to the loading dock");
    m.Line("rope, 20 m", 2, "39.95");
    m.Line("cleat", 7, "10.00");
    m.Add(1002, "Ostrander & Sons", Date::from_civil(2024, 3, 11), "12.50", nullptr);
    m.Line("shackle", 5, "2.50");
    m.Add(1003, "Mill Lane \"Cafe\"", Date::from_civil(2024, 4, 1), "1200.00", "Paid in advance,\nsecond invoice");
    m.Line("espresso machine", 1, "1150.00");
    m.Line("descaler", 2, "25.00");
    m.Add(1004, "Pine Street Market", Date::from_civil(2024, 4, 2), "0.00", nullptr);
    m.Line("sample crate", 1, "0.00");
    orders.merge_changes();

    // Pending changes: an insert (with a line), a modify and a delete.
    m.Add(1005, "Quayside Books", Date::from_civil(2024, 5, 6), "64.00", "Gift wrap");
    m.Line("atlas", 1, "64.00");
    vantle::Cursor& cur = m.cur;
    for (bool more = cur.first(); more; more = cur.next()) {
      const int32_t id = *cur.get<int32_t>("ORDER_ID");
      if (id == 1002) {
        vantle::Record r = cur.edit();
        r.set("CUSTOMER", "Ostrander and Sons");
        r.set("TOTAL", "15.00");
        cur.update(r);
      }
    }
    for (bool more = cur.first(); more; more = cur.next())
      if (*cur.get<int32_t>("ORDER_ID") == 1004) {
        cur.remove();
        break;
      }

    orders.save_file(dir + "/orders.xml", vantle::Format::Xml);
    orders.save_file(dir + "/orders.bin", vantle::Format::Binary);
  } catch (const vantle::Error& e) {
    std::fprintf(stderr, "make_orders: %s\n", e.what());
    return 1;
  }
  std::printf("wrote %s/orders.xml and %s/orders.bin\n", dir.c_str(), dir.c_str());
  return 0;
}
