// Test support: the expression-block builder (see vnExprBuilder.h).
#include "support/vnExprBuilder.h"

#include <cstring>
#include <stdexcept>

#include "expr/vnCanExpr.h"
#include "platform/vnBcd.h"

namespace vantle::test {

// The id is the node's index in nodes_, which is only appended to here, so ids stay valid as the
// tree grows. Children must be added before the parent that links to them; byte offsets are
// settled later, in Build.
TNodeId TExprBuilder::Add(TNode n) {
  nodes_.push_back(std::move(n));
  return static_cast<TNodeId>(nodes_.size() - 1);
}

// Returns the offset within the literal area, not within the block. Equal literals are stored
// again each time, and nothing is padded for alignment.
uint32_t TExprBuilder::Literal(const void* data, size_t length) {
  uint32_t at = static_cast<uint32_t>(literals_.size());
  const uint8_t* p = static_cast<const uint8_t*>(data);
  literals_.insert(literals_.end(), p, p + length);
  return at;
}

TNodeId TExprBuilder::Null() { return Add({nodeNull, 0, 4, {}, {}, {}}); }
TNodeId TExprBuilder::True() { return Add({nodeTrue, 0, 4, {}, {}, {}}); }

TNodeId TExprBuilder::Field(uint16_t fieldNo, std::string_view name) {
  std::string n(name);
  uint32_t lit = Literal(n.c_str(), n.size() + 1);
  return Add({nodeField, 0, 12, {{8, fieldNo}}, {}, {{10, lit}}});
}

// The size written at byte 10 is independent of the number of bytes stored: Bcd stores 18 bytes
// but declares 34.
TNodeId TExprBuilder::Const(uint16_t type, const void* data, size_t length, uint16_t size) {
  uint32_t lit = Literal(data, length);
  return Add({nodeConst, 0, 14, {{8, type}, {10, size}}, {}, {{12, lit}}});
}

// "abc" stores three bytes and declares size 4.
TNodeId TExprBuilder::Text(std::string_view t) {
  return Const(dsfString, t.data(), t.size(), static_cast<uint16_t>(t.size() + 1));
}
// The literal is a two-byte length in bytes, then the UTF-16 units: u"ab" gives the count 4 and a
// size of 6.
TNodeId TExprBuilder::Wide(std::u16string_view t) {
  std::vector<uint8_t> b(2 + t.size() * 2);
  uint16_t count = static_cast<uint16_t>(t.size() * 2);
  std::memcpy(b.data(), &count, 2);
  if (!t.empty()) std::memcpy(b.data() + 2, t.data(), t.size() * 2);
  return Const(dsfWideString, b.data(), b.size(), static_cast<uint16_t>(count + 2));
}
TNodeId TExprBuilder::Bool(bool v) {
  uint16_t w = v ? 0xFFFF : 0;
  return Const(dsfBoolean, &w, 2, 2);
}
TNodeId TExprBuilder::Int16(int16_t v) { return Const(dsfInt16, &v, 2, 2); }
TNodeId TExprBuilder::Int32(int32_t v) { return Const(dsfInt32, &v, 4, 4); }
TNodeId TExprBuilder::Int64(int64_t v) { return Const(dsfInt64, &v, 8, 8); }
TNodeId TExprBuilder::UInt16(uint16_t v) { return Const(dsfUInt16, &v, 2, 2); }
TNodeId TExprBuilder::UInt32(uint32_t v) { return Const(dsfUInt32, &v, 4, 4); }
TNodeId TExprBuilder::UInt64(uint64_t v) { return Const(dsfUInt64, &v, 8, 8); }
TNodeId TExprBuilder::Float(double v) { return Const(dsfFloat, &v, 8, 8); }
TNodeId TExprBuilder::Bcd(const DSBcd& v) { return Const(dsfBcd, &v, 18, 34); }
TNodeId TExprBuilder::Date(int32_t d) { return Const(dsfDate, &d, 4, 4); }
TNodeId TExprBuilder::Time(int32_t ms) { return Const(dsfTime, &ms, 4, 4); }
TNodeId TExprBuilder::DateTime(double ms) { return Const(dsfDateTime, &ms, 8, 8); }

TNodeId TExprBuilder::Unary(uint32_t op, TNodeId operand) {
  return Add({nodeUnary, op, 10, {}, {{8, operand}}, {}});
}
TNodeId TExprBuilder::Binary(uint32_t op, TNodeId l, TNodeId r) {
  return Add({nodeBinary, op, 12, {}, {{8, l}, {10, r}}, {}});
}
TNodeId TExprBuilder::Compare(uint32_t op, TNodeId l, TNodeId r, bool ignoreCase, uint16_t partial) {
  return Add({nodeCompare, op, 16, {{8, static_cast<uint16_t>(ignoreCase ? 1 : 0)}, {10, partial}},
              {{12, l}, {14, r}}, {}});
}

// Works from the last item back, because each element needs the id of its successor. The last
// element gets no link, so its bytes 10 and 11 stay zero; an empty list yields noNode.
TNodeId TExprBuilder::ChainFrom(const TNodeId* items, size_t count) {
  TNodeId next = noNode;
  for (size_t k = count; k-- > 0;) {
    TNode e{nodeListElem, 0, 12, {}, {{8, items[k]}}, {}};
    if (next != noNode) e.links.push_back({10, next});
    next = Add(std::move(e));
  }
  return next;
}

TNodeId TExprBuilder::ListFrom(const TNodeId* items, size_t count) {
  TNodeId first = ChainFrom(items, count);
  TNode list{nodeList, 0, 18, {}, {}, {}};
  if (first != noNode) list.links.push_back({16, first});
  return Add(std::move(list));
}
TNodeId TExprBuilder::Chain(std::initializer_list<TNodeId> items) { return ChainFrom(items.begin(), items.size()); }
TNodeId TExprBuilder::List(std::initializer_list<TNodeId> items) { return ListFrom(items.begin(), items.size()); }
TNodeId TExprBuilder::List(const std::vector<TNodeId>& items) { return ListFrom(items.data(), items.size()); }

// With noNode the argument link is left out. FuncNoArgs takes that path, whereas Func with empty
// args still links to an empty list node.
TNodeId TExprBuilder::FuncOn(std::string_view name, TNodeId argNode) {
  std::string n(name);
  uint32_t lit = Literal(n.c_str(), n.size() + 1);
  TNode f{nodeFunc, 0, 12, {}, {}, {{8, lit}}};
  if (argNode != noNode) f.links.push_back({10, argNode});
  return Add(std::move(f));
}
TNodeId TExprBuilder::Func(std::string_view name, std::initializer_list<TNodeId> args) {
  return FuncOn(name, List(args));
}
TNodeId TExprBuilder::FuncNoArgs(std::string_view name) { return FuncOn(name, noNode); }

TNodeId TExprBuilder::Raw(uint8_t cls, uint32_t op, uint16_t length) {
  return Add({cls, op, length, {}, {}, {}});
}

// Nodes not reachable from root are left out, though their literals are still copied. The builder
// is unchanged, so several roots can be built from it.
std::vector<uint8_t> TExprBuilder::Build(TNodeId root) const {
  // Lay out depth-first from the root; each node once.
  std::vector<int32_t> offset(nodes_.size(), -1);
  std::vector<TNodeId> order;
  uint32_t next = 0;
  std::vector<TNodeId> stack{root};
  while (!stack.empty()) {
    TNodeId id = stack.back();
    stack.pop_back();
    // A node shared by several parents can be stacked more than once; later pops are skipped, so
    // all parents link to one copy.
    if (offset[id] >= 0) continue;
    offset[id] = static_cast<int32_t>(next);
    next += nodes_[id].length;
    order.push_back(id);
    const auto& links = nodes_[id].links;
    // Pushed in reverse so that the first link is popped first. A Binary over two different Int32
    // constants puts the root at 0, the left operand at 12 and the right at 26.
    for (size_t k = links.size(); k-- > 0;) stack.push_back(links[k].second);
  }
  size_t literalBase = exprNodeAreaOffset + next;
  size_t total = literalBase + literals_.size();
  // Offsets are stored in 16 bits, and put16 would silently cut off anything larger.
  if (total > 0xFFFF) throw std::length_error("expression block over 65535 bytes");
  std::vector<uint8_t> b(total, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(b.data() + at, &w, 2);
  };
  put16(2, static_cast<uint32_t>(total));
  put16(8, static_cast<uint32_t>(literalBase));
  for (TNodeId id : order) {
    const TNode& n = nodes_[id];
    size_t at = exprNodeAreaOffset + static_cast<size_t>(offset[id]);
    b[at] = n.cls;
    // Four-byte nodes such as Null have no room for op; writing it would run into the next node.
    if (n.length >= 8) std::memcpy(b.data() + at + 4, &n.op, 4);
    for (auto [pos, v] : n.words) put16(at + pos, v);
    // Links count from the start of the node area. Every linked child was also laid out, so its
    // offset is never -1 here.
    for (auto [pos, child] : n.links) put16(at + pos, static_cast<uint32_t>(offset[child]));
    for (auto [pos, lit] : n.lits) put16(at + pos, lit);
  }
  if (!literals_.empty()) std::memcpy(b.data() + literalBase, literals_.data(), literals_.size());
  return b;
}

// The message length includes its terminator, which the zero fill supplies, as it does byte 8. For
// "ab" the length is 3 and the block starts at byte 12.
std::vector<uint8_t> ExprParamValue(std::string_view message, uint32_t fieldNo, const std::vector<uint8_t>& block) {
  uint32_t l = static_cast<uint32_t>(message.size() + 1);
  std::vector<uint8_t> v(9 + l + block.size(), 0);
  std::memcpy(v.data(), &l, 4);
  std::memcpy(v.data() + 4, &fieldNo, 4);
  if (!message.empty()) std::memcpy(v.data() + 9, message.data(), message.size());
  if (!block.empty()) std::memcpy(v.data() + 9 + l, block.data(), block.size());
  return v;
}

DSBcd BcdOf(std::string_view text) { return BcdFromText(text, '.'); }

}  // namespace vantle::test
