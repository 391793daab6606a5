// TDSBase: reconcile. The server's answer to a delta is an error dataset: one row per record it
// could not apply, naming the delta record (ERROR_RECORDNO), with a response, a message, an error
// code and the server's current values. The pass walks those rows level by level (the rows of a
// nested level under the row of their master), asks the host's callback what to do with each
// failed record and notes the action against the delta record; the apply step then pairs the
// dataset's change list with the delta's records and carries out every action on the dataset.
// Reconcile, ReconcileWith and their packets: see the end of this file.
//
// Pairing: the delta was filled from the dataset's change list, so both hold the same changes in
// the same order at every level (the details of a record right below it). The apply step walks
// the change list and the delta's records together and pairs an item only with a delta record of
// its kind (a modification with an original-values record followed by a changed one); an item
// that finds none (a change made since the delta was taken) is left alone. The pass keys a
// modification's action by its changed record, the one a server names.
//
// Invariants: nothing of the dataset changes before the pass has run to its end: a stop (action
// 2), an error row naming no delta record, an action outside 1 to 6 or a failing callback leave
// the dataset and its change log as they were. The apply step raises nothing but out-of-memory,
// and only before its first change: it plans every level first (the new buffers of the records
// whose values it replaces, the tables and the cursors' room for accepting), then commits them,
// the nested levels first, with operations that allocate nothing (TAcceptPlan).
//
// Costs: O(m + r) for m delta records and r error rows to index the levels (hashed), O(k) for the
// change lists of k changes, one field map per level, O(fields) per record copied; the accepts of
// one level run as one pass over its records and log (TAcceptPlan).
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "store/vnAcceptPlan.h"
#include "store/vnDelta.h"
#include "store/vnStoreGuards.h"

namespace vantle {

namespace {

// The change a delta record stands for, by its status: 4 inserted, 2 deleted, 8 changed values,
// 0 original values (or an unchanged master record).
uint32_t DeltaKind(const uint8_t* rec) {
  uint8_t s = RecStatus(rec);
  if (s & dsRecNew) return chkInsert;
  if (s & dsRecDeleted) return chkDelete;
  if (s & dsRecModified) return chkModify;
  return 0;
}

// A record a reconcile walks: not a superseded version, not leaving the list.
bool Walked(const uint8_t* rec) { return (RecStatus(rec) & (dsRecOrg | dsRecRemoving)) == 0; }

// The i4 value of field f of rec; null (and 0 returned) when it holds none.
int32_t ReadI4(const TDSBase& ds, const uint8_t* rec, uint32_t f, bool& null) {
  const DSFLDDesc& d = ds.fieldDescs[f - 1];
  null = rec[d.nullOffset] != nullValue;
  return null ? 0 : LoadAt<int32_t>(rec + d.offset);
}

// The text of string field f of rec, cut at its NUL or its length; empty when it holds none.
std::string ReadText(const TDSBase& ds, const uint8_t* rec, uint32_t f) {
  const DSFLDDesc& d = ds.fieldDescs[f - 1];
  if (rec[d.nullOffset] != nullValue) return std::string();
  const char* p = reinterpret_cast<const char*>(rec + d.offset);
  return std::string(p, strnlen(p, d.length));
}

// One change the apply step carries out: a change-list item paired with its delta records.
struct TDecision {
  uint32_t kind;      // 2, 4 or 8
  uint32_t first;     // record number of the record's first-logged version in the dataset
  uint32_t latest;    // record number of its latest version
  int32_t aOriginal;  // modification: the delta's original-values record; else -1
  uint32_t aRecord;   // the delta record carrying the change (the changed values of a modification)
};

// One dataset level of a reconcile: the dataset, the delta and the answer at that level.
struct TLevel {
  TDSBase& t;          // the dataset
  TDSBase& a;          // the loaded delta
  TDSBase& e;          // the loaded answer
  bool top;            // the level the reconcile started at
  TFieldMap tToA;      // fields of t paired with a's
  TFieldMap aToE;      // fields of a paired with e's (after e's six error fields)
  std::vector<std::unique_ptr<TLevel>> children;  // one per nested field
  std::unordered_map<uint32_t, uint32_t> aById;   // walked delta records: id -> record number
  std::unordered_map<uint32_t, std::vector<uint32_t>> aRows;  // by master id (0 at the top)
  std::unordered_map<uint32_t, std::vector<uint32_t>> eRows;  // by master id (0 at the top)
  std::vector<uint32_t> aPos;                      // delta record number -> index in its rows
  std::unordered_map<uint32_t, TChangeItems> tItems;  // nested: change items by master id (ListChanges)
  std::vector<uint32_t> actions;                   // delta record number -> action (0: none)
  uint32_t lastAction = 0;                         // the action of the level's last error row
  std::vector<TDecision> decisions;                // what the apply step does here

  TLevel(TDSBase& tt, TDSBase& aa, TDSBase& ee, bool isTop) : t(tt), a(aa), e(ee), top(isTop) {
    if (t.children.size() != a.children.size() || a.children.size() != e.children.size())
      RaiseCode(DBERR_DATAPACKETMISMATCH);
    CheckErrorFields();
    tToA = MapSharedFields(t, a);
    aToE = MapSharedFields(a, e, errFieldCount);
    aPos.assign(a.records.size(), 0);
    actions.assign(a.records.size(), 0);
    for (uint32_t n = 0; n < a.records.size(); ++n) {
      const uint8_t* r = a.records[n];
      if (!Walked(r)) continue;
      aById[RecId(r)] = n;
      std::vector<uint32_t>& rows = aRows[top ? 0 : a.LinkValue(r)];
      aPos[n] = static_cast<uint32_t>(rows.size());
      rows.push_back(n);
    }
    for (uint32_t n = 0; n < e.records.size(); ++n)
      if (Walked(e.records[n])) eRows[top ? 0 : e.LinkValue(e.records[n])].push_back(n);
    for (size_t j = 0; j < t.children.size(); ++j)
      children.push_back(std::make_unique<TLevel>(*t.children[j], *a.children[j], *e.children[j], false));
  }

  // The nested levels' change items by master, from the dataset as it is now (after the pass,
  // whose callbacks may have changed it).
  void ListChanges() {
    for (auto& c : children) {
      c->tItems.clear();
      TChangeItems all;
      c->t.BuildChangeList(nullptr, all, false);
      for (const TChangeItem& item : all) c->tItems[c->t.LinkValue(c->t.records[item.recordNo])].push_back(item);
      c->ListChanges();
    }
  }

  // The rows of a map under master id m (none: empty).
  static const std::vector<uint32_t>& RowsOf(const std::unordered_map<uint32_t, std::vector<uint32_t>>& rows,
                                             uint32_t m) {
    static const std::vector<uint32_t> kNone;
    auto it = rows.find(m);
    return it == rows.end() ? kNone : it->second;
  }

 private:
  // The answer's six leading fields must be those of the error layout.
  void CheckErrorFields() const {
    static const uint32_t kTypes[errFieldCount] = {dsfInt32, dsfInt32, dsfString, dsfString, dsfInt32, dsfInt32};
    if (e.FieldCount() < errFieldCount) RaiseCode(DBERR_DATAPACKETMISMATCH);
    for (uint32_t f = 0; f < errFieldCount; ++f)
      if (e.fieldDescs[f].fieldType != kTypes[f] || e.fieldDescs[f].parentField != 0)
        RaiseCode(DBERR_DATAPACKETMISMATCH);
  }
};

// Copies every field of from that holds something (null indicator not "not assigned") into to,
// both records of ds; nested fields (the details are not values) are left alone.
void CopyAssigned(TDSBase& ds, const uint8_t* from, uint8_t* to) {
  for (const DSFLDDesc& d : ds.fieldDescs) {
    if (d.fieldType == dsfNested || (d.attributes & fldAttrLink) || from[d.nullOffset] == nullBlank) continue;
    CopyFieldValue(from, d, ds, to, d);
  }
}

// Pushes a nested field number onto the link path for the duration of a scope.
class TLinkStep {
 public:
  TLinkStep(std::vector<uint32_t>& path, bool push, uint32_t field) : path_(path), pushed_(push) {
    if (push) path_.push_back(field);
  }
  ~TLinkStep() {
    if (pushed_) path_.pop_back();
  }
  TLinkStep(const TLinkStep&) = delete;
  TLinkStep& operator=(const TLinkStep&) = delete;

 private:
  std::vector<uint32_t>& path_;  // the link path
  bool pushed_;                  // a number was pushed
};

// The host's side of one reconcile.
struct THost {
  uintptr_t context;          // passed back to the callback
  ReconcileWithFn callback;   // null: the rule of a reconcile without a handler
};

// The pass over level l's error rows under the delta master with id aMaster and the answer's
// master with id eMaster (both 0 at the top). False when an action stopped the reconcile.
bool Pass(TLevel& l, uint32_t aMaster, uint32_t eMaster, std::vector<uint32_t>& path, const THost& host) {
  TLinkStep step(path, !l.top, l.t.masterField);
  TRecordHold conflict(l.a, l.a.AllocRecord());
  const std::vector<uint32_t>& aRows = TLevel::RowsOf(l.aRows, aMaster);
  for (uint32_t r : TLevel::RowsOf(l.eRows, eMaster)) {
    const uint8_t* er = l.e.records[r];
    bool null = false;
    int32_t no = ReadI4(l.e, er, errRecordNo, null);
    auto found = null ? l.aById.end() : l.aById.find(static_cast<uint32_t>(no) - 1);
    if (found == l.aById.end()) RaiseCode(DBERR_RECNOTFOUND);
    uint32_t aNo = found->second;
    if (!l.top && l.a.LinkValue(l.a.records[aNo]) != aMaster) RaiseCode(DBERR_RECNOTFOUND);

    for (auto& c : l.children)
      if (!Pass(*c, RecId(l.a.records[aNo]), RecId(er), path, host)) return false;

    int32_t response = ReadI4(l.e, er, errResponse, null);
    if (null) continue;
    std::string message = ReadText(l.e, er, errMessage);
    std::string context = ReadText(l.e, er, errContext);
    int32_t code = ReadI4(l.e, er, errCode, null);

    // An original-values record stands for the change that follows it.
    uint32_t pos = l.aPos[aNo];
    if (DeltaKind(l.a.records[aNo]) == 0 && pos + 1 < aRows.size() &&
        DeltaKind(l.a.records[aRows[pos + 1]]) == chkModify)
      aNo = aRows[++pos];
    uint8_t* now = l.a.records[aNo];
    const uint8_t status = static_cast<uint8_t>(RecStatus(now) & (dsRecDeleted | dsRecNew | dsRecModified));
    // The old values: none for an insert, the record itself for a delete (and for a record of
    // no change of its own), the original values before a changed record.
    uint8_t* old = now;
    if (DeltaKind(now) == chkInsert)
      old = nullptr;
    else if (DeltaKind(now) == chkModify)
      old = pos > 0 ? l.a.records[aRows[pos - 1]] : nullptr;

    l.a.FreeCommittedBlobs(conflict.Get());
    l.a.BlankRecord(conflict.Get());
    bool hasValues = false;
    for (const TFieldPair& p : l.aToE) {
      const DSFLDDesc& ad = l.a.fieldDescs[p.source - 1];
      const DSFLDDesc& ed = l.e.fieldDescs[p.clone - 1];
      if (ad.fieldType == dsfNested || er[ed.nullOffset] == nullBlank) continue;
      CopyFieldValue(er, ed, l.a, conflict.Get(), ad);
      hasValues = true;
    }

    uint32_t action;
    if (code == 0)
      action = raCorrect;
    else if (host.callback)
      action = host.callback(host.context, l.lastAction, status, static_cast<uint32_t>(response),
                             static_cast<uint32_t>(code), message.c_str(), context.c_str(), now, old,
                             hasValues ? conflict.Get() : nullptr, static_cast<uint32_t>(path.size()),
                             path.empty() ? nullptr : path.data());
    else
      action = response == 1 ? raSkip : raAbort;
    if (action < raSkip || action > raRefresh) RaiseCode(DBERR_ABORTED);
    if (!hasValues && (action == raMerge || action == raRefresh)) action = raSkip;
    if (action == raAbort) return false;
    if (action == raMerge && (status & dsRecNew) == 0 && old) CopyAssigned(l.a, conflict.Get(), old);
    if ((action == raCorrect && code == 0) || (action == raRefresh && (status & dsRecNew) == 0))
      CopyAssigned(l.a, conflict.Get(), now);
    l.actions[aNo] = action;
    l.lastAction = action;
  }
  return true;
}

void Pair(TLevel& l, const TChangeItems& items, const std::vector<uint32_t>& aRows);

// Pairs the details of a paired record: item (the dataset's, of kind kind) and aRec (the delta's).
void PairDetails(TLevel& l, const TChangeItem& item, uint32_t kind, uint32_t aRec) {
  for (auto& c : l.children) {
    if (kind == chkDelete && (c->t.mdSemantics & 1)) continue;  // the delta holds no details here
    auto it = c->tItems.find(RecId(item.record));
    if (it == c->tItems.end()) continue;
    Pair(*c, it->second, TLevel::RowsOf(c->aRows, RecId(l.a.records[aRec])));
  }
}

// Pairs the change items of one master (or of the top level) with the delta records in aRows.
void Pair(TLevel& l, const TChangeItems& items, const std::vector<uint32_t>& aRows) {
  size_t p = 0;
  auto kindAt = [&](size_t q) -> int64_t { return q < aRows.size() ? DeltaKind(l.a.records[aRows[q]]) : -1; };
  for (size_t i = 0; i < items.size(); ++i) {
    const TChangeItem& item = items[i];
    if (item.kind == 0 && i + 1 < items.size() && items[i + 1].kind == chkModify) {
      const TChangeItem& changed = items[++i];
      if (kindAt(p) == 0 && kindAt(p + 1) == chkModify) {
        l.decisions.push_back({chkModify, item.recordNo, changed.latestNo, static_cast<int32_t>(aRows[p]), aRows[p + 1]});
        PairDetails(l, item, 0, aRows[p]);
        p += 2;
      }
    } else if (item.kind == 0) {
      if (kindAt(p) == 0 && kindAt(p + 1) != chkModify) PairDetails(l, item, 0, aRows[p++]);
    } else if ((item.kind == chkDelete || item.kind == chkInsert) && kindAt(p) == item.kind) {
      l.decisions.push_back({item.kind, item.recordNo, item.latestNo, -1, aRows[p]});
      PairDetails(l, item, item.kind, aRows[p++]);
    }
  }
}

// A copy of record n of l.t with the values assigned in delta record aRec (PrepareValues).
uint8_t* DeltaValues(TLevel& l, uint32_t n, const uint8_t* aRec) {
  return PrepareValues(l.t, n, [&](uint8_t* to) {
    for (const TFieldPair& p : l.tToA) {
      const DSFLDDesc& ad = l.a.fieldDescs[p.clone - 1];
      if (ad.fieldType == dsfNested || aRec[ad.nullOffset] == nullBlank) continue;
      CopyFieldValue(aRec, ad, l.t, to, l.t.fieldDescs[p.source - 1]);
    }
  });
}

// What the apply step does at one level, readied before anything changes: the records whose
// values are replaced, with their new buffers, and the accepting of the changes.
struct TLevelPlan {
  TDSBase& t;
  TNotifySuspension suspend;  // the cursors hear of the level's changes at the end of its commit
  std::vector<std::pair<uint32_t, uint8_t*>> fresh;  // record number, its new buffer (freed unless installed)
  std::optional<TAcceptPlan> accept;
  explicit TLevelPlan(TDSBase& ds) : t(ds), suspend(ds) {}
  ~TLevelPlan() {
    for (auto& f : fresh) t.FreeRecord(f.second);
  }
  TLevelPlan(const TLevelPlan&) = delete;
  TLevelPlan& operator=(const TLevelPlan&) = delete;
  void Replace(uint8_t* rec, uint32_t n) {
    if (rec) fresh.emplace_back(n, rec);  // within the room reserved
  }
  // Installs the new values, then accepts (nothing here allocates without cursors).
  void Commit() {
    for (auto& f : fresh) {
      uint8_t* rec = f.second;
      f.second = nullptr;
      InstallValues(t, f.first, rec);
    }
    if (accept) accept->Commit();
    suspend.End();
  }
};

// Plans the apply step of level l, its nested levels first (plans then holds them in the order
// they commit). Changes nothing of the dataset.
void Plan(TLevel& l, std::vector<std::unique_ptr<TLevelPlan>>& plans) {
  for (auto& c : l.children) Plan(*c, plans);
  if (l.decisions.empty()) return;
  plans.push_back(std::make_unique<TLevelPlan>(l.t));
  TLevelPlan& plan = *plans.back();
  plan.fresh.reserve(l.decisions.size());
  TChangeItems accepts;
  accepts.reserve(l.decisions.size());
  auto accept = [&](const TDecision& d) { accepts.push_back({d.kind, d.first, l.t.records[d.first], 0, d.first}); };
  for (const TDecision& d : l.decisions) {
    uint32_t action = l.actions[d.aRecord] ? l.actions[d.aRecord] : raMerge;
    const uint8_t* carrier = l.a.records[d.aRecord];
    switch (action) {
      case raMerge:
        if (d.kind != chkInsert)
          plan.Replace(DeltaValues(l, d.first, d.aOriginal >= 0 ? l.a.records[static_cast<uint32_t>(d.aOriginal)] : carrier),
                       d.first);
        break;
      case raCorrect:
        if (d.kind != chkDelete) plan.Replace(DeltaValues(l, d.first, carrier), d.first);
        accept(d);
        break;
      case raCancel:
        accept(d);
        break;
      case raRefresh:
        if (d.kind == chkModify) {
          plan.Replace(DeltaValues(l, d.first, carrier), d.first);
        } else if (d.kind == chkInsert && d.latest != d.first) {
          // The inserted record is accepted with its latest values.
          const uint8_t* latest = l.t.records[d.latest];
          plan.Replace(PrepareValues(l.t, d.first,
                                     [&](uint8_t* to) {
                                       for (const DSFLDDesc& fd : l.t.fieldDescs)
                                         if (fd.fieldType != dsfNested) CopyFieldValue(latest, fd, l.t, to, fd);
                                     }),
                       d.first);
        }
        accept(d);
        break;
      default:
        break;  // raSkip: the change stays logged
    }
  }
  plan.accept.emplace(l.t, std::move(accepts), plan.fresh.size());
}

// The apply step: every level planned (every new buffer, table and cursor room taken), then
// committed, the nested levels first. A failure while planning leaves the dataset as it was.
void Apply(TLevel& top) {
  std::vector<std::unique_ptr<TLevelPlan>> plans;
  Plan(top, plans);
  for (auto& p : plans) p->Commit();
}

}  // namespace

void ReconcileLoaded(TDSBase& ds, TDSBase& a, TDSBase& e, uintptr_t context, ReconcileWithFn callback) {
  TLevel top(ds, a, e, true);
  std::vector<uint32_t> path;
  if (!Pass(top, 0, 0, path, THost{context, callback})) return;
  TChangeItems items;
  ds.BuildChangeList(nullptr, items, false);
  top.ListChanges();
  Pair(top, items, TLevel::RowsOf(top.aRows, 0));
  Apply(top);
}

void MakeReconcileDataSets(const TDSBase& ds, TDSBase*& a, TDSBase*& e) {
  a = nullptr;
  e = nullptr;
  TDSBase* delta = ds.CloneStructure(1, true, false);
  try {
    MarkDeltaTree(*delta);
    e = delta->CloneStructure(2, true, false);
    MarkDeltaTree(*e);
  } catch (...) {
    delta->Release();
    throw;
  }
  a = delta;
}

namespace {

// Holds one reference for a scope.
class TRef {
 public:
  explicit TRef(IUnknown* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ~TRef() {
    if (p_) p_->Release();
  }
  TRef(const TRef&) = delete;
  TRef& operator=(const TRef&) = delete;

 private:
  IUnknown* p_;  // the object, or null
};

// The reconcile of ds with a delta packet and the server's answer packet, each loaded with
// AppendPacket into an internal dataset of its layout.
void ReconcilePackets(TDSBase& ds, SAFEARRAY* delta, SAFEARRAY* errors, uintptr_t context, ReconcileWithFn callback) {
  TDSBase* a = nullptr;
  TDSBase* e = nullptr;
  MakeReconcileDataSets(ds, a, e);
  struct TReleaseBoth {
    TDSBase* a;
    TDSBase* e;
    ~TReleaseBoth() {
      a->Release();
      e->Release();
    }
  } release{a, e};
  CheckCode(a->AppendPacket(delta, 0));
  CheckCode(e->AppendPacket(errors, 0));
  ReconcileLoaded(ds, *a, *e, context, callback);
}

// What Reconcile hands its adapter: the host's handler and client data.
struct THandler {
  uintptr_t clientData;  // the host's client data
  ReconcileFn handler;   // the host's handler, or null
};

// The callback behind Reconcile: the handler's ten arguments, or without a handler 1 for a
// response of 1 and 2 (stop) for any other.
uint32_t VN_CALL HandlerAdapter(uintptr_t context, uint32_t prevAction, uint32_t status, uint32_t response,
                                uint32_t code, const char* message, const char* contextText, void* newRec,
                                void* oldRec, void* conflictRec, uint32_t /*linkCount*/,
                                const uint32_t* /*linkPath*/) {
  const THandler& h = *reinterpret_cast<const THandler*>(context);
  if (!h.handler) return response == 1 ? raSkip : raAbort;
  return h.handler(h.clientData, prevAction, status, response, code, message, contextText, newRec, oldRec,
                   conflictRec);
}

}  // namespace

R VN_CALL TDSBase::Reconcile(SAFEARRAY* delta, SAFEARRAY* errors, uintptr_t clientData, ReconcileFn handler) {
  return MethodGuard([&] {
    THandler h{clientData, handler};
    ReconcilePackets(*this, delta, errors, reinterpret_cast<uintptr_t>(&h), HandlerAdapter);
  });
}

R VN_CALL TDSBase::ReconcileWith(IDSBase* held, SAFEARRAY* delta, SAFEARRAY* errors, uintptr_t context,
                                 ReconcileWithFn callback) {
  return MethodGuard([&] {
    TRef hold(held);
    ReconcilePackets(*this, delta, errors, context, callback);
  });
}

}  // namespace vantle
