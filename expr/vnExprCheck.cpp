// TCanExprEvaluator: the block and its check. SetExpression keeps a private copy of the host's
// block; CheckBlock walks the tree from the root once, bounds-checking every read, refusing
// cycles, trees deeper than exprMaxDepth, trees worth more than exprMaxWork evaluations and
// aggregate functions inside another aggregate's argument, and
// decodes every reachable node into the node table that evaluation walks. FieldEqualsConstant
// reads the root's shape for callers that search an index instead.
//
// Costs: SetExpression O(block size); FieldEqualsConstant O(1).
#include <algorithm>
#include <cstring>
#include <new>

#include "expr/vnExprInternal.h"

namespace vantle {

using namespace exprdetail;

TCanExprEvaluator::TCanExprEvaluator() : scratch_(1) {}

TCanExprEvaluator::~TCanExprEvaluator() { TCanExprEvaluator::SetExpression(nullptr); }

void TCanExprEvaluator::GetFieldValue(uint32_t, const char*, TExprValue& out) {
  out.SetNull();
  out.SetTyped(0, 0);
}
void TCanExprEvaluator::FirstRecord() {}
void TCanExprEvaluator::NextRecord() {}
bool TCanExprEvaluator::AtEnd() { return true; }
void TCanExprEvaluator::BeginAggregate() {}
void TCanExprEvaluator::EndAggregate() {}
void TCanExprEvaluator::BeginEvaluate() {}
void TCanExprEvaluator::EndEvaluate() {}

void TCanExprEvaluator::SetExpression(const void* block) {
  ++blockSerial_;
  nodes_.clear();
  constants_.clear();  // before the block their texts borrow from
  block_.clear();
  block_.shrink_to_fit();
  blockError_ = 0;
  hasBlock_ = block != nullptr;
  if (!block) return;
  uint16_t total = LoadAt<uint16_t>(static_cast<const uint8_t*>(block) + 2);
  block_.assign(static_cast<const uint8_t*>(block), static_cast<const uint8_t*>(block) + total);
  CheckBlock();
}

void TCanExprEvaluator::SetExpressionBounded(const void* block, size_t available) {
  if (block && (available < 4 || LoadAt<uint16_t>(static_cast<const uint8_t*>(block) + 2) > available)) {
    SetExpression(nullptr);
    hasBlock_ = true;
    blockError_ = exprErrMalformed;
    return;
  }
  SetExpression(block);
}

const uint8_t* TCanExprEvaluator::NodeAt(uint32_t off, uint32_t need) const {
  size_t at = exprNodeAreaOffset + static_cast<size_t>(off);
  if (at + need > block_.size()) Malformed();
  return block_.data() + at;
}

uint16_t TCanExprEvaluator::NodeU16(uint32_t off, uint32_t at) const {
  return LoadAt<uint16_t>(NodeAt(off, at + 2) + at);
}

uint32_t TCanExprEvaluator::NodeU32(uint32_t off, uint32_t at) const {
  return LoadAt<uint32_t>(NodeAt(off, at + 4) + at);
}

std::string_view TCanExprEvaluator::LiteralName(uint32_t litOff) const {
  size_t at = static_cast<size_t>(literalBase_) + litOff;
  if (at >= block_.size()) Malformed();
  const void* nul = std::memchr(block_.data() + at, 0, block_.size() - at);
  if (!nul) Malformed();
  return std::string_view(reinterpret_cast<const char*>(block_.data() + at),
                          static_cast<const uint8_t*>(nul) - (block_.data() + at));
}

void TCanExprEvaluator::ReadConstant(uint32_t off, TExprValue& out) const {
  uint16_t type = NodeU16(off, 8), size = NodeU16(off, 10), lit = NodeU16(off, 12);
  size_t at = static_cast<size_t>(literalBase_) + lit;
  if (at > block_.size()) Malformed();
  BytesToValueFast(type, block_.data() + at, block_.size() - at, size, false, out);
}

// The check of a block: a depth-first walk over the nodes reachable from the root, following
// exactly the links evaluation follows, which decodes every node once into nodes_ (children
// before parents). A node reached twice is decoded once and shared; a node met again while it
// is on the current path is a cycle.
struct TCanExprEvaluator::TBlockCheck {
  TCanExprEvaluator& ev;          // the evaluator whose block is checked
  std::vector<uint8_t> state;     // per node offset: 0 new, 1 on the path, 2 done
  std::vector<uint32_t> index;    // per done node: its index in nodes_
  std::vector<uint32_t> height;   // per done node: tree levels below it
  std::vector<uint32_t> work;     // per done node: evaluations one pass over it takes
  std::vector<uint8_t> holdsAggregate;  // per done node: an aggregate function is in its subtree

  struct TResult {
    uint32_t index;       // the node's index in nodes_
    uint32_t height;      // levels below the node
    uint32_t work;        // evaluations of one pass
    bool aggregate;       // an aggregate function is in the subtree
  };

  static uint32_t AddWork(uint64_t a, uint64_t b) {
    if (a + b > exprMaxWork) Malformed();
    return static_cast<uint32_t>(a + b);
  }

  TResult Done(uint32_t off, const TNode& d, uint32_t h, uint32_t w, bool aggregate) {
    ev.nodes_.push_back(d);
    uint32_t idx = static_cast<uint32_t>(ev.nodes_.size() - 1);
    state[off] = 2;
    index[off] = idx;
    height[off] = h;
    work[off] = w;
    holdsAggregate[off] = aggregate;
    return {idx, h, w, aggregate};
  }
  TResult Known(uint32_t off) const { return {index[off], height[off], work[off], holdsAggregate[off] != 0}; }

  TResult Visit(uint32_t off, uint32_t depth) {
    if (depth > exprMaxDepth) Malformed();
    const uint8_t* n = ev.NodeAt(off, 1);
    if (state[off] == 1) Malformed();
    if (state[off] == 2) return Known(off);
    if (n[0] == nodeListElem) return VisitChain(off, depth);
    state[off] = 1;
    uint32_t h = 0, w = 1;
    bool agg = false;
    TNode d;
    d.cls = n[0];
    d.off = off;
    auto child = [&](uint32_t c) {
      TResult cr = Visit(c, depth + 1);
      h = std::max(h, cr.height + 1);
      w = AddWork(w, cr.work);
      agg = agg || cr.aggregate;
      return cr.index;
    };
    switch (d.cls) {
      case nodeUnary:
        ev.NodeAt(off, 10);
        d.op = ev.NodeU32(off, 4);
        d.a = child(ev.NodeU16(off, 8));
        break;
      case nodeBinary:
        ev.NodeAt(off, 12);
        d.op = ev.NodeU32(off, 4);
        d.a = child(ev.NodeU16(off, 8));
        d.b = child(ev.NodeU16(off, 10));
        break;
      case nodeCompare:
        ev.NodeAt(off, 16);
        d.op = ev.NodeU32(off, 4);
        d.ignoreCase = ev.NodeU16(off, 8) != 0;
        d.partial = ev.NodeU16(off, 10);
        d.a = child(ev.NodeU16(off, 12));
        d.b = child(ev.NodeU16(off, 14));
        break;
      case nodeField:
        ev.NodeAt(off, 12);
        d.fieldNo = ev.NodeU16(off, 8);
        d.name = ev.LiteralName(ev.NodeU16(off, 10)).data();
        break;
      case nodeConst: {
        ev.NodeAt(off, 14);
        // Decoded once here; a constant that cannot be read raises when it is evaluated.
        TExprValue v;
        try {
          ev.ReadConstant(off, v);
          d.constant = static_cast<int32_t>(ev.constants_.size());
          ev.constants_.push_back(std::move(v));
        } catch (const std::bad_alloc&) {
          throw;  // the block is not at fault: the call fails with DBERR_NOMEMORY
        } catch (...) {
          d.constant = -1;
        }
        break;
      }
      case nodeList: {
        ev.NodeAt(off, 18);
        uint16_t first = ev.NodeU16(off, 16);
        if (first != 0) {
          TResult cr = VisitChain(first, depth);
          h = std::max(h, cr.height);
          w = AddWork(w, cr.work);
          agg = agg || cr.aggregate;
          d.a = cr.index;
        }
        break;
      }
      case nodeFunc: {
        ev.NodeAt(off, 12);
        d.op = LookupFunction(ev.LiteralName(ev.NodeU16(off, 8)));
        uint16_t args = ev.NodeU16(off, 10);
        if (args != 0) d.a = child(args);
        if (IsAggregate(static_cast<TFunc>(d.op))) {
          // Aggregates walk the group with one shared position: one inside another's argument
          // would set the outer walk back to the group's first record (COUNT over a SUM of
          // nothing never ends), and over the whole group it would cost the group's size to the
          // power of the nesting. Refused.
          if (agg) Malformed();
          agg = true;
        }
        break;
      }
      default: break;  // null, true, and classes evaluation refuses
    }
    return Done(off, d, h, w, agg);
  }

  // A chain of list elements, walked iteratively (chains can be long); each element's expression
  // is one level below the chain.
  TResult VisitChain(uint32_t first, uint32_t depth) {
    std::vector<uint32_t> chain;
    TResult tail{kNoNode, 0, 0, false};
    for (uint32_t e = first;;) {
      const uint8_t* n = ev.NodeAt(e, 12);
      if (n[0] != nodeListElem || state[e] == 1) Malformed();
      if (state[e] == 2) {
        tail = Known(e);
        break;
      }
      state[e] = 1;
      chain.push_back(e);
      uint16_t next = ev.NodeU16(e, 10);
      if (next == 0) break;
      e = next;
    }
    for (size_t k = chain.size(); k-- > 0;) {
      uint32_t e = chain[k];
      TResult xr = Visit(ev.NodeU16(e, 8), depth + 1);
      TNode d;
      d.cls = nodeListElem;
      d.off = e;
      d.a = xr.index;
      d.b = tail.index;
      tail = Done(e, d, std::max(tail.height, xr.height + 1), AddWork(AddWork(tail.work, xr.work), 1),
                  tail.aggregate || xr.aggregate);
    }
    return tail;
  }
};

void TCanExprEvaluator::CheckBlock() {
  scratch_.resize(1);
  nodes_.clear();
  constants_.clear();
  try {
    if (block_.size() < exprNodeAreaOffset + 1) Malformed();
    literalBase_ = LoadAt<uint16_t>(block_.data() + 8);
    size_t nodes = block_.size() - exprNodeAreaOffset;
    TBlockCheck check{*this, std::vector<uint8_t>(nodes), std::vector<uint32_t>(nodes),
                      std::vector<uint32_t>(nodes), std::vector<uint32_t>(nodes), std::vector<uint8_t>(nodes)};
    TBlockCheck::TResult r = check.Visit(0, 0);
    root_ = r.index;
    scratch_.resize(r.height + 1);
  } catch (const EVDBError& e) {
    blockError_ = e.code;
    nodes_.clear();
    constants_.clear();
  }
}

TCanExprEvaluator::TScratch& TCanExprEvaluator::Scratch(uint32_t depth) {
  if (depth >= scratch_.size()) Malformed();
  return scratch_[depth];
}

bool TCanExprEvaluator::FieldEqualsConstant(uint32_t& fieldNo, TExprValue& value, bool& ignoreCase) {
  if (!hasBlock_ || blockError_ != 0) return false;
  try {
    const uint8_t* root = NodeAt(0, 1);
    uint32_t l, r;
    bool ic = false;
    if (root[0] == nodeBinary && NodeU32(0, 4) == opEQ) {
      l = NodeU16(0, 8);
      r = NodeU16(0, 10);
    } else if (root[0] == nodeCompare && NodeU32(0, 4) == opEQ && NodeU16(0, 10) == 0) {
      ic = NodeU16(0, 8) != 0;
      l = NodeU16(0, 12);
      r = NodeU16(0, 14);
    } else {
      return false;
    }
    if (NodeAt(l, 1)[0] != nodeField || NodeAt(r, 1)[0] != nodeConst) return false;
    uint32_t f = NodeU16(l, 8);
    ReadConstant(r, value);
    value.type = NodeU16(r, 8);
    fieldNo = f;
    ignoreCase = ic;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vantle
