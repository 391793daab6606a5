// TFilterProgram: running a compiled condition, and TDSExprEvaluator's compiler of the checked
// tree into it (contract in vnExprProgram.h). Every operation answers what the tree walk
// (vnCanExpr.cpp) answers for its node: a comparison with a null field is null, null AND x and
// false AND x are false, null OR x is x's truth, NOT null is null.
#include "expr/vnExprProgram.h"

#include <cstring>

#include "expr/vnDSExpr.h"
#include "expr/vnExprInternal.h"
#include "store/vnCore.h"

namespace vantle {

using namespace exprdetail;

namespace {

// Bit k of entry op: the comparison operator op holds for a comparison result of k - 1.
constexpr uint8_t kCompareHolds[] = {0, 0, 0, 0b010, 0b101, 0b100, 0b001, 0b110, 0b011};

inline int64_t LoadIntField(uint32_t type, const uint8_t* p) {
  switch (type) {
    case dsfInt16: return LoadAt<int16_t>(p);
    case dsfUInt16: return LoadAt<uint16_t>(p);
    case dsfInt32: return LoadAt<int32_t>(p);
    case dsfUInt32: return LoadAt<uint32_t>(p);
    default: return LoadAt<int64_t>(p);
  }
}

// The bytes a field of type t needs to be read as a value the program covers; 0 for a type it
// does not cover (reading such a field may convert, fail, or give another kind of value).
uint32_t CoveredWidth(uint32_t t) {
  switch (t) {
    case dsfInt16: case dsfUInt16: return 2;
    case dsfInt32: case dsfUInt32: return 4;
    case dsfInt64: case dsfFloat: return 8;
    case dsfString: return 1;
    default: return 0;
  }
}

}  // namespace

TTruth TFilterProgram::Run(const uint8_t* rec) const { return Eval(root_, rec); }

TTruth TFilterProgram::Eval(uint32_t idx, const uint8_t* rec) const {
  const TProgramOp& o = ops_[idx];
  switch (o.kind) {
    case TProgramOp::Not: {
      const TTruth v = Eval(o.a, rec);
      return v == truthNull ? truthNull : static_cast<TTruth>(v ^ 1);
    }
    case TProgramOp::And:
      if (Eval(o.a, rec) != truthTrue) return truthFalse;
      return Eval(o.b, rec) == truthTrue ? truthTrue : truthFalse;
    case TProgramOp::Or:
      if (Eval(o.a, rec) == truthTrue) return truthTrue;
      return Eval(o.b, rec) == truthTrue ? truthTrue : truthFalse;
    case TProgramOp::IsNull:
      return ((rec[o.nullOffset] != nullValue) == (o.op == opIsNull)) ? truthTrue : truthFalse;
    default:
      break;
  }
  if (rec[o.nullOffset] != nullValue) return truthNull;
  const uint8_t* p = rec + o.offset;
  int c;
  switch (o.kind) {
    case TProgramOp::CompareInt: {
      const int64_t v = LoadIntField(o.fieldType, p);
      const int64_t x = o.constLeft ? o.i : v, y = o.constLeft ? v : o.i;
      c = (x > y) - (x < y);
      break;
    }
    case TProgramOp::CompareFloat: {
      const double v = LoadAt<double>(p);
      const double x = o.constLeft ? o.f : v, y = o.constLeft ? v : o.f;
      c = x < y ? -1 : x > y ? 1 : x == y ? 0 : 1;  // unordered (NaN) counts as greater
      break;
    }
    case TProgramOp::LikePrefix:
      // The prefix holds no NUL, so equal bytes also say the text runs at least that far.
      return o.text.size() <= o.length && std::memcmp(p, o.text.data(), o.text.size()) == 0 ? truthTrue : truthFalse;
    default: {
      const void* nul = std::memchr(p, 0, o.length);
      const std::string_view t(reinterpret_cast<const char*>(p),
                               nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : o.length);
      if (o.kind == TProgramOp::LikeExact) return t == o.text ? truthTrue : truthFalse;
      if (o.kind == TProgramOp::Like)
        return (o.constLeft ? MatchPattern(o.text, t) : MatchPattern(t, o.text)) ? truthTrue : truthFalse;
      c = o.constLeft ? ByteCompare(o.text, t) : ByteCompare(t, o.text);
      break;
    }
  }
  return ((kCompareHolds[o.op] >> (c + 1)) & 1) ? truthTrue : truthFalse;
}

// ---- the compiler ----

bool TDSExprEvaluator::ProgramIsCurrent() const {
  return programSerial_ == BlockSerial() && programDescs_ == dataSet_->fieldDescs.data() &&
         programFieldCount_ == dataSet_->fieldDescs.size();
}

void TDSExprEvaluator::CompileProgram() {
  program_.Clear();
  programSerial_ = BlockSerial();
  programDescs_ = dataSet_->fieldDescs.data();
  programFieldCount_ = dataSet_->fieldDescs.size();
  if (Nodes().empty()) return;
  try {
    const int64_t root = CompileOp(RootIndex(), 0);
    if (root >= 0) program_.Finish(static_cast<uint32_t>(root));
  } catch (const std::bad_alloc&) {
    program_.Clear();  // the tree walk answers instead
  }
}

int64_t TDSExprEvaluator::CompileOp(uint32_t idx, uint32_t depth) {
  if (depth > exprMaxDepth) return -1;
  const TNode& n = Nodes()[idx];
  const DSFLDDescList& descs = dataSet_->fieldDescs;
  // The field a field node reads, when the program covers it.
  auto coveredField = [&](const TNode& f) -> const DSFLDDesc* {
    if (f.cls != nodeField || f.fieldNo == 0 || f.fieldNo > descs.size()) return nullptr;
    const DSFLDDesc& d = descs[f.fieldNo - 1];
    const uint32_t width = CoveredWidth(d.fieldType);
    return width != 0 && d.length >= width ? &d : nullptr;
  };
  TProgramOp op;
  if (n.cls == nodeUnary) {
    if (n.op == opNot) {
      const int64_t a = CompileOp(n.a, depth + 1);
      if (a < 0) return -1;
      op.kind = TProgramOp::Not;
      op.a = static_cast<uint32_t>(a);
      return program_.Add(op);
    }
    if (n.op != opIsNull && n.op != opIsNotNull) return -1;
    const DSFLDDesc* d = coveredField(Nodes()[n.a]);
    if (!d) return -1;
    op.kind = TProgramOp::IsNull;
    op.op = static_cast<uint8_t>(n.op);
    op.nullOffset = d->nullOffset;
    return program_.Add(op);
  }
  if (n.cls != nodeBinary) return -1;
  if (n.op == opAnd || n.op == opOr) {
    const int64_t a = CompileOp(n.a, depth + 1);
    if (a < 0) return -1;
    const int64_t b = CompileOp(n.b, depth + 1);
    if (b < 0) return -1;
    op.kind = n.op == opAnd ? TProgramOp::And : TProgramOp::Or;
    op.a = static_cast<uint32_t>(a);
    op.b = static_cast<uint32_t>(b);
    return program_.Add(op);
  }
  const bool compare = n.op >= opEQ && n.op <= opLE;
  if (!compare && n.op != opLike) return -1;
  const TNode& l = Nodes()[n.a];
  const TNode& r = Nodes()[n.b];
  op.constLeft = l.cls == nodeConst;
  const TNode& f = op.constLeft ? r : l;
  const TNode& k = op.constLeft ? l : r;
  const DSFLDDesc* d = coveredField(f);
  if (!d || k.cls != nodeConst || k.constant < 0) return -1;
  const TExprValue& v = ConstantAt(k.constant);
  op.op = static_cast<uint8_t>(n.op);
  op.fieldType = d->fieldType;
  op.nullOffset = d->nullOffset;
  op.offset = d->offset;
  op.length = d->length;
  if (IsBcdType(v.type)) return -1;
  if (d->fieldType == dsfString) {
    if (v.kind != TValueKind::Text) return -1;
    op.text = v.Text();
    if (compare) {
      op.kind = TProgramOp::CompareText;
    } else if (op.constLeft) {
      op.kind = TProgramOp::Like;
    } else {
      const std::string_view pat = op.text;
      const size_t wild = pat.find_first_of("%_");
      const bool prefix = wild != std::string_view::npos && pat.find_first_not_of('%', wild) == std::string_view::npos &&
                          pat.substr(0, wild).find('\0') == std::string_view::npos;
      op.kind = wild == std::string_view::npos ? TProgramOp::LikeExact : prefix ? TProgramOp::LikePrefix : TProgramOp::Like;
      if (prefix) op.text = pat.substr(0, wild);
    }
    return program_.Add(op);
  }
  if (!compare) return -1;  // LIKE of a number converts it
  if (d->fieldType == dsfFloat) {
    if (v.kind != TValueKind::Float) return -1;
    op.kind = TProgramOp::CompareFloat;
    op.f = v.f;
  } else {
    if (v.kind != TValueKind::Integer || v.isUnsigned64) return -1;
    op.kind = TProgramOp::CompareInt;
    op.i = v.i;
  }
  return program_.Add(op);
}

}  // namespace vantle
