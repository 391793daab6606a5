// TCanExprEvaluator: the tree walk. Evaluate runs the root through Eval, which dispatches on the
// node class: constants and fields are read directly, unary and binary operators and text
// comparisons evaluate their operands into the per-depth scratch values, list nodes build an
// array of (value, type, size) entries. Functions live in vnExprFunctions.cpp.
//
// Costs: O(nodes) per evaluation; comparisons, AND/OR, LIKE and integer or float arithmetic
// allocate nothing once the scratch values have warmed up.
#include "expr/vnCanExpr.h"

#include <algorithm>
#include <cstring>

#include "expr/vnExprInternal.h"
#include "platform/vnBcd.h"

namespace vantle {

using namespace exprdetail;

void TCanExprEvaluator::Evaluate(uint32_t& type, uint32_t& size, TExprValue& value) {
  EvaluateRoot(type, size, value, false);
}

void TCanExprEvaluator::EvaluateTruth(uint32_t& type, uint32_t& size, TExprValue& value) {
  EvaluateRoot(type, size, value, true);
}

void TCanExprEvaluator::EvaluateRoot(uint32_t& type, uint32_t& size, TExprValue& value, bool truth) {
  // BeginEvaluate and EndEvaluate are paired on both ways out. If evaluation raises, type and size
  // are left as the caller had them. Without a block the result is a null of type 0.
  BeginEvaluate();
  try {
    value.SetNull();
    value.SetTyped(0, 0);
    if (hasBlock_) {
      if (blockError_ != 0) RaiseCode(blockError_);
      Eval(root_, 0, value, truth);
    }
  } catch (...) {
    EndEvaluate();
    throw;
  }
  EndEvaluate();
  type = value.type;
  size = value.size;
}

void TCanExprEvaluator::Eval(uint32_t idx, uint32_t depth, TExprValue& out, bool truth) {
  // The result is emptied before the node is looked at, so a case that returns without setting
  // anything leaves a null of type 0.
  if (depth >= scratch_.size()) Malformed();
  out.SetNull();
  out.SetTyped(0, 0);
  const TNode& n = nodes_[idx];
  switch (n.cls) {
    case nodeNull: return;
    case nodeTrue: out.SetBool(true); out.SetTyped(dsfBoolean, 2); return;
    case nodeField: GetFieldValue(n.fieldNo, n.name, out); return;
    case nodeConst: EvalConstant(n, out); return;
    case nodeUnary: EvalUnary(n, depth, out); return;
    case nodeBinary: EvalBinary(n, depth, out, truth); return;
    case nodeCompare: EvalCompareNode(n, depth, out); return;
    // A list node starts from its first element, while a bare element reached through a link
    // starts the chain at itself. Both give an array, which is the form the functions expect for
    // their arguments.
    case nodeList: out.SetArray(); EvalList(n.a, depth, out); return;
    case nodeListElem: out.SetArray(); EvalList(idx, depth, out); return;
    case nodeFunc: EvalFunction(n, depth, out); return;
    default: NotSupported();
  }
}

void TCanExprEvaluator::EvalConstant(const TNode& n, TExprValue& out) {
  if (n.constant >= 0) out.Assign(constants_[static_cast<size_t>(n.constant)]);
  else ReadConstant(n.off, out);  // raises what reading it raises
}

// The operands of binary and text-comparison nodes: fields and constants, by far the most
// common ones, are read here directly rather than through the general dispatch of Eval.
inline void TCanExprEvaluator::EvalOperand(uint32_t idx, uint32_t depth, TExprValue& out, bool truth) {
  const TNode& n = nodes_[idx];
  if (n.cls == nodeField) {
    out.SetNull();
    out.SetTyped(0, 0);
    GetFieldValue(n.fieldNo, n.name, out);
  } else if (n.cls == nodeConst) {
    EvalConstant(n, out);
  } else {
    Eval(idx, depth, out, truth);
  }
}

void TCanExprEvaluator::EvalList(uint32_t first, uint32_t depth, TExprValue& out) {
  // out is an Array already; each element's value goes into an entry of its own.
  for (uint32_t e = first; e != kNoNode;) {
    const TNode& el = nodes_[e];
    // The reference holds during the evaluation below, because a nested list appends to the items
    // of this entry and not to those of out.
    TExprValue& item = out.AppendItem();
    Eval(el.a, depth + 1, item);
    e = el.b;
  }
  out.SetTyped(0, 0);
}

void TCanExprEvaluator::EvalUnary(const TNode& n, uint32_t depth, TExprValue& out) {
  const uint32_t op = n.op;
  // The operand is kept in this level's scratch and evaluated one level deeper, where other
  // scratch entries are used, so nothing overwrites it before the operator is applied.
  TExprValue& v = Scratch(depth).a;
  Eval(n.a, depth + 1, v);
  switch (op) {
    case opIsNull: case opIsNotNull:
      out.SetBool(v.IsNull() == (op == opIsNull));
      out.SetTyped(dsfBoolean, 2);
      return;
    case opNot:
      out.SetTyped(dsfBoolean, 2);
      if (v.IsNull()) return;
      // For integers NOT inverts the bits: 0 gives -1, -1 gives 0 and 5 gives -6. Other kinds are
      // turned into a truth value first.
      if (v.kind == TValueKind::Integer) out.SetInt(~v.i);
      else out.SetBool(!ValueToBool(v));
      return;
    case opNegate: {
      uint32_t t = v.type, s = v.size;
      if (v.IsNull()) {
        out.SetTyped(t, s);
        return;
      }
      if (v.kind == TValueKind::Bcd) {
        DSBcd b = v.bcd;
        // Flipping the sign bit leaves digits and decimal places untouched, where a detour through
        // a float could round them.
        b.signPlaces ^= bcdSignBit;
        out.SetBcd(b);
      } else {
        // The sign is changed in 128 bits, so negating the lowest int64_t gives 2^63, which
        // FromNum then stores as unsigned.
        TNum n = ToNum(v);
        if (n.kind == TNum::Flt) n.fv = -n.fv;
        else n.iv = -n.iv;
        FromNum(n, out);
      }
      out.SetTyped(t, s);
      return;
    }
    case opUpper: case opLower: {
      uint32_t t = v.type, s = v.size;
      if (!v.IsNull()) {
        if (v.kind == TValueKind::Text) out.SetText(v.Text());
        else out.SetText(ValueToText(v));
        PlatformCase(out.ownText, op == opUpper);
      }
      out.SetTyped(t, s);
      return;
    }
    default: NotSupported();
  }
}

void TCanExprEvaluator::EvalBinary(const TNode& n, uint32_t depth, TExprValue& out, bool truth) {
  const uint32_t op = n.op;
  if (op == opAssign) {
    Eval(n.a, depth + 1, out);
    return;
  }
  TScratch& s = Scratch(depth);
  TExprValue& a = s.a;
  TExprValue& b = s.b;
  truth = truth && op == opAnd;
  EvalOperand(n.a, depth + 1, a, truth);
  if (truth && (a.IsNull() || (a.kind == TValueKind::Boolean && !a.b) || (a.kind == TValueKind::Integer && a.i == 0))) {
    // Whatever the right side gives, the AND is false or a failure, which the caller counts
    // as false too.
    out.SetBool(false);
    out.SetTyped(dsfBoolean, 2);
    return;
  }
  EvalOperand(n.b, depth + 1, b, truth);
  const bool anyNull = a.IsNull() || b.IsNull();
  switch (op) {
    case opEQ: case opNE: case opGT: case opLT: case opGE: case opLE: {
      out.SetTyped(dsfBoolean, 2);
      if (anyNull) return;
      int c;
      if (a.kind == TValueKind::Integer && b.kind == TValueKind::Integer && !a.isUnsigned64 && !b.isUnsigned64 &&
          !IsBcdType(a.type) && !IsBcdType(b.type))
        c = (a.i > b.i) - (a.i < b.i);  // the common case, without the conversion machinery
      else if (a.kind == TValueKind::Float && b.kind == TValueKind::Float && !IsBcdType(a.type) && !IsBcdType(b.type))
        c = a.f < b.f ? -1 : a.f > b.f ? 1 : a.f == b.f ? 0 : 1;  // as the conversion compares, NaN too
      else
        c = TypedCompare(a, a.type, b, b.type);
      // Bit k of the mask: the operator holds for a comparison result of k - 1.
      static constexpr uint8_t kHolds[] = {0, 0, 0, 0b010, 0b101, 0b100, 0b001, 0b110, 0b011};
      out.SetBool((kHolds[op] >> (c + 1)) & 1);
      return;
    }
    case opAnd: case opOr: {
      if (anyNull) {
        // null AND x is false; null OR x is true exactly when x is true.
        bool r = false;
        if (op == opOr) {
          const TExprValue& other = a.IsNull() ? b : a;
          bool t = false;
          try {
            t = !other.IsNull() && ValueToBool(other);
          } catch (const EExprValueError&) {
          }
          r = t;
        }
        out.SetBool(r);
      } else if (a.kind == TValueKind::Integer && b.kind == TValueKind::Integer) {
        out.SetInt(op == opAnd ? (a.i & b.i) : (a.i | b.i));
      } else {
        // Booleans, what comparisons give, are read here; the conversion takes the rest.
        bool x = a.kind == TValueKind::Boolean ? a.b : ValueToBool(a);
        bool y = b.kind == TValueKind::Boolean ? b.b : ValueToBool(b);
        out.SetBool(op == opAnd ? (x && y) : (x || y));
      }
      out.SetTyped(dsfBoolean, 2);
      return;
    }
    case opAdd: case opSub: case opMul: case opDiv: {
      if (IsBcdType(a.type) || IsBcdType(b.type)) {
        out.SetTyped(dsfBcd, sizeof(DSBcd));
        if (anyNull) return;
        DSBcd x = ValueToBcd(a), y = ValueToBcd(b);
        DSBcd r = BcdGuard([&] {
          return op == opAdd ? BcdAdd(x, y) : op == opSub ? BcdSubtract(x, y)
               : op == opMul ? BcdMultiply(x, y) : BcdDivide(x, y);
        });
        out.SetBcd(r);
        out.SetTyped(dsfBcd, sizeof(DSBcd));
        return;
      }
      if (op == opDiv) {
        out.SetTyped(dsfFloat, 8);
        if (anyNull) return;
        double y = ValueToDouble(b);
        if (y == 0) ValueError(kDivByZero);
        out.SetFloat(ValueToDouble(a) / y);
        return;
      }
      TTypeSize ts = op == opAdd ? TextAwareRule(a, b) : NumericRule(a, b);
      if (anyNull) {
        out.SetTyped(ts.type, ts.size);
        return;
      }
      if (ts.type == dsfString) {
        std::string tmp;
        std::string_view x = TextOf(a, tmp);
        out.SetText(x);
        out.ownText.append(TextOf(b, tmp));
        ts.size = a.size + b.size;
      } else if (ts.type == dsfWideString) {
        std::u16string w = ValueToWide(a);
        w += ValueToWide(b);
        out.SetWide(w);
        ts.size = a.size + b.size;
      } else {
        FromNum(Arith(op, ToNum(a), ToNum(b)), out);
      }
      out.SetTyped(ts.type, ts.size);
      return;
    }
    case opMod: case opRem: case opMin: case opMax: case opAvg: {
      // Decimal operands take part as currency.
      for (TExprValue* v : {&a, &b}) {
        if (IsBcdType(v->type)) {
          if (!v->IsNull()) v->SetCurrency(ValueToCurrency(*v));
          v->SetTyped(dsfFloat, 8);
        }
      }
      TTypeSize ts = op == opAvg ? TTypeSize{dsfFloat, 8}
                   : op == opMax ? TextAwareRule(a, b)
                   : op == opMin ? NumericRule(a, b) : IntegerRule(a, b);
      if (!anyNull) {
        if (op == opMin) {
          out.Assign(PlainCompare(a, b) < 0 ? a : b);
        } else if (op == opMax) {
          out.Assign(PlainCompare(a, b) > 0 ? a : b);
        } else if (op == opAvg) {
          out.SetFloat((ValueToDouble(a) + ValueToDouble(b)) / 2);
        } else {
          TNum x = ToNum(a), y = ToNum(b);
          if (op == opMod || (x.kind != TNum::Flt && y.kind != TNum::Flt)) {
            int64_t l = ValueToInt64(a), r = ValueToInt64(b);
            if (r == 0) ValueError(kDivByZero);
            out.SetInt(r == -1 ? 0 : l % r);
          } else {
            // left - (left div right) * right, with the left value kept as it is.
            int64_t l = ValueToInt64(a), r = ValueToInt64(b);
            if (r == 0) ValueError(kDivByZero);
            double q = static_cast<double>(r == -1 ? -l : l / r);
            out.SetFloat(NumAsDouble(x) - q * NumAsDouble(y));
          }
        }
      }
      out.SetTyped(ts.type, ts.size);
      return;
    }
    case opIn: {
      out.SetTyped(dsfBoolean, 2);
      if (anyNull) return;
      if (b.kind != TValueKind::Array) ValueError(kBadOperation);
      // Elements are compared as = compares them, so a decimal on either side is compared as a
      // decimal and IN agrees with =.
      bool found = false;
      for (uint32_t k = 0; k < b.itemCount && !found; ++k) {
        const TExprValue& e = b.items[k];
        found = !e.IsNull() && TypedCompare(a, a.type, e, e.type) == 0;
      }
      out.SetBool(found);
      return;
    }
    case opLike:
      out.SetTyped(dsfBoolean, 2);
      if (anyNull) return;
      if (a.kind == TValueKind::Text && b.kind == TValueKind::Text) out.SetBool(MatchPattern(a.Text(), b.Text()));
      else out.SetBool(TextCompare(a, b, false, 0, true) == 0);
      out.SetTyped(dsfBoolean, 2);
      return;
    default: NotSupported();
  }
}

void TCanExprEvaluator::EvalCompareNode(const TNode& n, uint32_t depth, TExprValue& out) {
  const uint32_t op = n.op;
  if (op != opEQ && op != opNE && op != opLike) return;  // stays null, type and size unset
  const bool ignoreCase = n.ignoreCase;
  const uint32_t partial = n.partial;
  TScratch& s = Scratch(depth);
  // The operands are evaluated in full, without permission to stop early, because <> would turn a
  // false obtained that way into true.
  EvalOperand(n.a, depth + 1, s.a, false);
  EvalOperand(n.b, depth + 1, s.b, false);
  out.SetTyped(dsfBoolean, 2);
  if (s.a.IsNull() || s.b.IsNull()) return;
  bool r = TextCompare(s.a, s.b, ignoreCase, partial, op == opLike) == 0;
  out.SetBool(op == opNE ? !r : r);
  out.SetTyped(dsfBoolean, 2);
}

}  // namespace vantle
