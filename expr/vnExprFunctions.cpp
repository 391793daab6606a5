// TCanExprEvaluator: functions. The function table (names matched without regard to ASCII
// case), the scalar functions (text, date-time parts, GETDATE, DATE, TIME, IIF) evaluated once
// per call, and the aggregate functions SUM, MIN, MAX, AVG and COUNT, which walk the records
// the iteration operations present (FirstRecord, NextRecord, AtEnd), bracketed by
// BeginAggregate and EndAggregate.
//
// Costs: a scalar function O(its arguments); an aggregate O(records walked * its argument).
#include <algorithm>
#include <cmath>

#include "expr/vnExprInternal.h"
#include "platform/vnBcd.h"
#include "platform/vnDateTime.h"

namespace vantle {

using namespace exprdetail;

namespace {

double PlatformNowDays() { return CurrentLocalDays(); }

struct TFuncName {
  const char* name;  // upper-case name
  TFunc fn;          // function number
};

// COUNT and COUNT(*) share one function number; whether records or values are counted depends on
// the arguments, not on the name used.
constexpr TFuncName kFunctions[] = {
    {"SUM", fnSum},         {"MIN", fnMin},         {"MAX", fnMax},           {"AVG", fnAvg},
    {"COUNT", fnCount},     {"COUNT(*)", fnCount},  {"UPPER", fnUpper},       {"LOWER", fnLower},
    {"SUBSTRING", fnSubstring}, {"TRIM", fnTrim},   {"TRIMLEFT", fnTrimLeft}, {"TRIMRIGHT", fnTrimRight},
    {"YEAR", fnYear},       {"MONTH", fnMonth},     {"DAY", fnDay},           {"HOUR", fnHour},
    {"MINUTE", fnMinute},   {"SECOND", fnSecond},   {"GETDATE", fnGetDate},   {"DATE", fnDate},
    {"TIME", fnTime},       {"IIF", fnIif},
};

}  // namespace

namespace exprdetail {

// Called while the block is checked, so evaluation switches on a number instead of a name. An
// unlisted name does not fail the check: it becomes fnUnknown, which EvalFunction refuses when the
// node is evaluated.
TFunc LookupFunction(std::string_view name) {
  for (const TFuncName& f : kFunctions)
    if (EqualsNoCase(name, f.name)) return f.fn;
  return fnUnknown;
}

}  // namespace exprdetail

// Evaluates the argument node one level deeper, so that its scratch values do not overwrite args,
// which the callers keep at their own depth. Without an argument node args becomes an untyped
// null, not an array, and callers tell the two apart by kind.
void TCanExprEvaluator::EvalArgs(uint32_t argOff, uint32_t depth, TExprValue& args) {
  if (argOff == kNoNode) {
    args.SetNull();
    args.SetTyped(0, 0);
    return;
  }
  Eval(argOff, depth + 1, args);
}

void TCanExprEvaluator::EvalFunction(const TNode& n, uint32_t depth, TExprValue& out) {
  const TFunc fn = static_cast<TFunc>(n.op);
  if (fn == fnUnknown) NotSupported();
  const uint32_t argOff = n.a;
  if (IsAggregate(fn)) {
    EvalAggregate(fn, argOff, depth, out);
    return;
  }
  TExprValue& args = Scratch(depth).a;
  EvalArgs(argOff, depth, args);
  // Argument k, or a value error when the call has too few arguments or no list at all.
  auto arg = [&](uint32_t k) -> const TExprValue& {
    if (args.kind != TValueKind::Array || k >= args.itemCount) ValueError(kNoArgument);
    return args.items[k];
  };
  switch (fn) {
    case fnUpper: case fnLower: case fnSubstring: case fnTrim: case fnTrimLeft: case fnTrimRight: {
      const TExprValue& a0 = arg(0);
      // The declared size follows the argument, not the result: three characters cut from a string
      // of size 30 still report 30. Other argument types report 10.
      uint32_t size = a0.type == dsfString ? a0.size : 10;
      if (fn == fnSubstring) {
        // Called for the check alone: a missing start or length raises even when the text is null.
        arg(1);
        arg(2);
      }
      if (!a0.IsNull()) {
        std::string tmp;
        std::string_view t = TextOf(a0, tmp);
        if (fn == fnSubstring) {
          // Start counts from 1. For "abcdef", start 3 and length 2 give substr(2, 2) = "cd";
          // start 0 is raised to 1, start 7 lies past the 6 bytes and gives an empty text, and a
          // negative length counts as 0.
          int64_t start = std::max<int64_t>(ValueToInt64(arg(1)), 1);
          int64_t len = std::max<int64_t>(ValueToInt64(arg(2)), 0);
          if (static_cast<uint64_t>(start) > t.size()) t = {};
          else t = t.substr(static_cast<size_t>(start - 1), static_cast<size_t>(std::min<int64_t>(len, static_cast<int64_t>(t.size()))));
        } else if (fn == fnTrim || fn == fnTrimLeft || fn == fnTrimRight) {
          // Strips bytes up to 32, so control characters go along with spaces. The unsigned cast
          // keeps bytes from 128 up from comparing as negative and being stripped.
          if (fn != fnTrimRight)
            while (!t.empty() && static_cast<unsigned char>(t.front()) <= 32) t.remove_prefix(1);
          if (fn != fnTrimLeft)
            while (!t.empty() && static_cast<unsigned char>(t.back()) <= 32) t.remove_suffix(1);
        }
        out.SetText(t);
        if (fn == fnUpper || fn == fnLower) PlatformCase(out.ownText, fn == fnUpper);
      }
      // A null argument gets its type and size here too, but its value is left as out held it on
      // entry.
      out.SetTyped(dsfString, size);
      return;
    }
    case fnYear: case fnMonth: case fnDay: case fnHour: case fnMinute: case fnSecond: {
      // The current time stands in when the argument node itself yields null. A list holding a
      // null is an array, so it takes the conversion instead, and a call without arguments raises
      // in arg(0).
      double days = argOff != kNoNode && args.IsNull() ? PlatformNowDays() : ValueToDateTime(arg(0));
      TDateTimeParts p;
      int32_t y;
      uint32_t mo, d;
      if (!PartsFromDays(days, p) || !DateFromDayNumber(p.dayNumber, y, mo, d)) throw EExprDateError();
      // For 13:45:30 msOfDay is 49530000: the hour is 13, the minute 825 % 60 = 45, the second
      // 49530 % 60 = 30.
      int64_t r = fn == fnYear ? y : fn == fnMonth ? mo : fn == fnDay ? d
                : fn == fnHour ? p.msOfDay / 3600000 : fn == fnMinute ? p.msOfDay / 60000 % 60
                : p.msOfDay / 1000 % 60;
      out.SetInt(r);
      out.SetTyped(dsfUInt16, 2);
      return;
    }
    case fnGetDate:
      out.SetDateTime(PlatformNowDays());
      out.SetTyped(dsfDateTime, 8);
      return;
    case fnDate: case fnTime: {
      const TExprValue& a0 = arg(0);
      if (!a0.IsNull()) {
        double d = ValueToDateTime(a0);
        // 45000.75 splits into date 45000 and time 0.75. Truncation is toward zero, so -1.25 gives
        // -1 and 0.25.
        out.SetDateTime(fn == fnDate ? std::trunc(d) : std::fabs(d - std::trunc(d)));
      }
      out.SetTyped(dsfDateTime, 8);
      return;
    }
    case fnIif: {
      const TExprValue& c = arg(0);
      // The arguments were evaluated before the condition is looked at, so an error in the branch
      // not chosen still fails the call. A null condition picks neither branch.
      if (!c.IsNull()) out.Assign(ValueToBool(c) ? arg(1) : arg(2));
      out.SetTyped(dsfBoolean, 2);
      return;
    }
    default: NotSupported();
  }
}

// Folds the group's records into one value: s.a holds the current record's arguments, s.b the
// running result. The walk uses the evaluator's single record position, which is why the block
// check refuses nested aggregates.
void TCanExprEvaluator::EvalAggregate(int fn, uint32_t argOff, uint32_t depth, TExprValue& out) {
  TScratch& s = Scratch(depth);
  TExprValue& args = s.a;
  TExprValue& run = s.b;
  auto hasArgs = [&] { return args.kind == TValueKind::Array && args.itemCount > 0; };
  // The common argument list, one field, is read per record without the general walk of the
  // list: the same array of one entry as EvalArgs builds.
  const TNode* field = nullptr;
  // Applies to a list of exactly one element that is a plain field; anything else takes EvalArgs.
  if (argOff != kNoNode && nodes_[argOff].cls == nodeList && nodes_[argOff].a != kNoNode) {
    const TNode& el = nodes_[nodes_[argOff].a];
    if (el.b == kNoNode && nodes_[el.a].cls == nodeField) field = &nodes_[el.a];
  }
  auto evalArgs = [&] {
    if (!field) return EvalArgs(argOff, depth, args);
    args.SetArray();
    GetFieldValue(field->fieldNo, field->name, args.AppendItem());
    args.SetTyped(0, 0);
  };
  BeginAggregate();
  try {
    if (fn == fnCount) {
      int64_t n = 0;
      FirstRecord();
      while (!AtEnd()) {
        evalArgs();
        // Without arguments every record counts; otherwise a null first argument is skipped.
        // Values 5, null, 7 count 2 with the argument and 3 without.
        if (!hasArgs() || !args.items[0].IsNull()) ++n;
        NextRecord();
      }
      out.SetInt(n);
      out.SetTyped(dsfInt32, 4);
    } else {
      FirstRecord();
      // Evaluated before AtEnd is asked, because this first value also fixes the type and size of
      // the result.
      evalArgs();
      if (hasArgs()) {
        const uint32_t rtype = args.items[0].type, rsize = args.items[0].size;
        const bool dec = IsBcdType(rtype);
        run.Assign(args.items[0]);
        run.MakeOwned();  // the walk moves on to other records
        // Counts non-null values, as the divisor of AVG: 10, null, 20 leave run 30 and count 2,
        // giving 15.
        int64_t count = run.IsNull() ? 0 : 1;
        NextRecord();
        while (!AtEnd()) {
          evalArgs();
          const TExprValue& v = hasArgs() ? args.items[0] : args;
          if (!v.IsNull()) {
            if (run.IsNull()) {
              // Leading nulls are passed over: the first non-null value starts the result.
              run.Assign(v);
              run.MakeOwned();
            } else if (fn == fnSum || fn == fnAvg) {
              if (dec) {
                DSBcd x = ValueToBcd(run), y = ValueToBcd(v);
                run.SetBcd(BcdGuard([&] { return BcdAdd(x, y); }));
              } else if (!AddInPlace(run, v)) {
                TNum sum = Arith(opAdd, ToNum(run), ToNum(v));
                FromNum(sum, run);
              }
            } else if (fn == fnMin ? QuickTypedCompare(run, rtype, v, rtype) > 0
                                   : QuickTypedCompare(run, rtype, v, rtype) < 0) {
              // Reached on a strict difference, so among equal values the earliest stays.
              run.Assign(v);
              run.MakeOwned();
            }
            ++count;
          }
          NextRecord();
        }
        uint32_t t = rtype, sz = rsize;
        // run is null exactly when count is 0, so this test also prevents a division by zero.
        if (fn == fnAvg && !run.IsNull()) {
          if (dec) {
            DSBcd x = ValueToBcd(run), y = BcdFromInt64(count);
            run.SetBcd(BcdGuard([&] { return BcdDivide(x, y); }));
          } else {
            run.SetFloat(ValueToDouble(run) / static_cast<double>(count));
          }
        }
        // A non-decimal AVG is a float even when null; the other results keep the first value's
        // type and size.
        if (fn == fnAvg && !dec) {
          t = dsfFloat;
          sz = 8;
        }
        out.Assign(run);
        out.SetTyped(t, sz);
      }
    }
  } catch (...) {
    // Closes the bracket on failure as well, before the error passes on to the caller.
    EndAggregate();
    throw;
  }
  EndAggregate();
}

}  // namespace vantle
