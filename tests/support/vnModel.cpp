// The model-based stream test (see vnModel.h). The model keeps the record list as the engine is
// specified to keep it: every version of a record in list order with its state, the newest one
// current; the change log as one list in the master's order, each detail entry standing for its
// marker and itself; and per cursor its order, range, mask and position. The engine is driven
// through its interfaces; its record lists and views are read from the objects behind them, so
// that reading them moves no cursor.
#include "tests/support/vnModel.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "cursor/vnCursor.h"
#include "frame/vnInit.h"
#include "store/vnCore.h"
#include "tests/support/vnFieldDesc.h"

namespace vantle::model {
namespace {

// The order of the enumerators matters: kOpNames and kWeights are indexed by them, and ApplyOp
// treats the run from opMoveStart to opFind as the operations that change no record. A new
// operation needs its place in both tables, and inside that run only if it leaves the records and
// views alone.
enum TOpType : uint8_t {
  opAdd, opUpdate, opRemove, opUndo, opRevert, opSavePoint, opRollBack, opMerge, opLogging,
  opMoveStart, opMoveEnd, opMoveBy, opMovePos, opGetBookmark, opGotoBookmark, opSeek, opFind,
  opSetRange, opClearRange, opSelectOrder, opDropIndex, opAddIndex, opSetMask, opCopyCursor,
  opNewCursor, opCloseCursor, opTypeCount
};
// Same order as TOpType. DoMove also uses these names in its failure messages.
const char* const kOpNames[opTypeCount] = {
    "Add", "Update", "Remove", "Undo", "Revert", "SavePoint", "RollBack", "Merge", "Logging",
    "MoveStart", "MoveEnd", "MoveBy", "MovePos", "GetBookmark", "GotoBookmark", "Seek", "Find",
    "SetRange", "ClearRange", "SelectOrder", "DropIndex", "AddIndex", "SetMask", "CopyCursor",
    "NewCursor", "CloseCursor"};

// Orders a cursor can have. Detail orders by fields put the link field first.
enum TOrder : uint8_t { oNatural, oChange, oIndexK, oIndexU, oFieldsK, oFieldsKDesc, oOrderCount };
// AddIndexOn tells the two indexes apart by name: IK lies on field 1, IU on field 2 and is unique.
// hasIndex_[0] stands for IK and hasIndex_[1] for IU.
const char* const kIndexK = "IK";
const char* const kIndexU = "IU";

// The values of one record version.
struct TVal {
  // INT_MIN stands for a null field when the value was read from an engine record.
  int32_t k = 0;        // field K
  int32_t u = 0;        // field U (master only)
  uint32_t link = 0;    // the link field (detail only): the master's record id
  std::string blob;     // the blob field (nested mode)
  bool operator==(const TVal&) const = default;
};

// One entry of a record list.
struct TSlot {
  uint32_t id;     // record id
  TVal v;          // values
  uint8_t status;  // status bits
  // Drawn from the same counter as the log serials, so a model version never has 0. Slots read
  // from the engine keep 0, and Same leaves the field out of its comparison.
  uint64_t vs = 0; // identity of the version (what log entries name)
};

// One change-log entry; a detail entry stands for its marker in the master's log and itself.
struct TEntry {
  int level;        // 0 master, 1 detail
  uint8_t kind;     // chkInsert, chkModify, chkDelete
  uint32_t id;      // the record
  // Fixed when the entry is logged, from the link value of that moment. A later change of the link
  // does not touch it; ForgetMaster sets it to -1 once the master record has left the list.
  int64_t master;   // detail entries: the master record id the marker names, -1 none
  uint64_t serial;  // identity of the entry
  uint64_t from;    // the version it names (a modify: the version it superseded)
  uint64_t to;      // a modify: the version it added; else = from
};

// Bof and Eof are the cracks before the first and after the last entry. Unknown means that the
// model makes no prediction: the next CheckCursor takes over the engine's position, if it lies
// within the view, and holds the cursor to it from then on.
enum class TPos : uint8_t { Bof, Eof, On, Unknown };

// What the model knows of one open cursor. View derives the cursor's records from level, order,
// range and mask, so nothing here has to be kept up when records change, except the position.
struct TCursor {
  IDSCursor* c = nullptr;  // the engine's cursor (one reference)
  int level = 0;
  TOrder order = oNatural;
  bool range = false;      // a range on K
  int32_t lo = 0, hi = 0;
  bool loIncl = true, hiIncl = true;
  uint32_t mask = 0;       // change-view mask
  TPos pos = TPos::Unknown;
  uint32_t on = 0;         // record id when pos is On
};

// One dataset with the model of its contents; lv_[0] is the master and lv_[1] the detail. The ids
// given out run from 0 to nextId - 1 and are not used again, which lets Check and Currents index
// plain arrays by record id.
struct TLevel {
  IDSBase* ds = nullptr;   // the dataset (one reference)
  TDSBase* base = nullptr;
  uint32_t size = 0;       // record size
  std::vector<TSlot> list; // the record list
  uint32_t nextId = 0;
  bool log = true;
  uint32_t blobField = 0;  // field number of the blob, 0 none
  // Set and cleared in DoSelectOrder, cleared in DoCloseCursor, read in DoSetMask. It points into
  // cursors_ without owning the cursor.
  TCursor* noted = nullptr;  // the cursor the dataset notes for the change-view mask
  std::vector<uint32_t> savePoints;
};

// A bookmark taken from the engine with the record it should lead to. Bookmarks are kept to the
// end of the run, so a later jump may use one whose record is gone or whose level is not that of
// the cursor.
struct TBookmark {
  int level;
  uint32_t id;
  DSBookmark raw;
};

// Versions with one of these bits appear in no view. ModelModify sets dsRecOrg on the version it
// supersedes, and undoing that modify clears it again.
constexpr uint8_t kHidden = dsRecOrg | dsRecRemoving;

// The one kind of change a record counts as under a change-view mask, deletion before insertion
// before modification. A record inserted and then modified counts as new; one inserted and then
// deleted counts as nothing, so a nonzero mask leaves it out while mask 0 still shows it.
uint32_t ChangeKindOf(uint8_t s) {
  if ((s & kHidden) || ((s & dsRecDeleted) && (s & dsRecNew))) return 0;
  if (s & dsRecDeleted) return dsRecDeleted;
  if (s & dsRecNew) return dsRecNew;
  if (s & dsRecModified) return dsRecModified;
  return 0;
}

std::string Show(const TSlot& s) {
  std::ostringstream o;
  o << "{id " << s.id << " K " << s.v.k << " U " << s.v.u << " link " << s.v.link << " blob '" << s.v.blob
    << "' state 0x" << std::hex << int{s.status} << std::dec << "}";
  return o.str();
}

// Runs the engine and the model side by side. Each operation calls the engine, compares its return
// code with the one the model predicts and then changes the model the same way; Check afterwards
// compares lists, savepoints, views and positions. After the first difference the two no longer
// match, so the caller has to stop at the first false from Apply.
class TWorld {
 public:
  explicit TWorld(TMode mode) {
    levels_ = mode == TMode::Nested ? 2 : 1;
    std::vector<DSFLDDesc> f = {MakeFieldDesc("K", dsfInt32), MakeFieldDesc("U", dsfInt32)};
    if (mode == TMode::Nested) {
      f.push_back(MakeFieldDesc("B", dsfBlob));
      // The 2 says that the next two descriptors belong to the nested dataset. LINES is therefore
      // field 4 of the master, and the detail has its own numbering with K as field 1 and B as
      // field 2, hence the blob field numbers 3 and 2 below.
      f.push_back(MakeFieldDesc("LINES", dsfNested, 2));
      f.push_back(MakeFieldDesc("K", dsfInt32));
      f.push_back(MakeFieldDesc("B", dsfBlob));
    }
    TLevel& m = lv_[0];
    CreateDSBaseObject()->QueryInterface(&IID_IDSBase, reinterpret_cast<void**>(&m.ds));
    m.base = TDSBase::FromInterface(m.ds);
    Expect(m.ds->DefineDataSet(static_cast<uint32_t>(f.size()), f.data(), "M") == 0, "DefineDataSet");
    // The host buffers of the operations are allocated with this size, so it has to be read after
    // DefineDataSet.
    m.size = m.base->recordSize;
    if (mode == TMode::Nested) {
      m.blobField = 3;
      TLevel& d = lv_[1];
      Expect(m.ds->GetNestedDataSet(4, &d.ds) == 0, "GetNestedDataSet");
      d.base = TDSBase::FromInterface(d.ds);
      d.size = d.base->recordSize;
      d.blobField = 2;
    }
    // The model takes over the outcome, so that both sides start with the same set of indexes.
    hasIndex_[0] = AddIndexOn(kIndexK) == 0;
    hasIndex_[1] = AddIndexOn(kIndexU) == 0;
    for (int l = 0; l < levels_; ++l)
      for (int i = 0; i < 2; ++i) OpenCursor(l);
    Check();  // the cursors' first positions
  }
  ~TWorld() {
    // Cursors go before the datasets they are attached to, and the detail dataset goes before its
    // master.
    for (auto& c : cursors_) c->c->Release();
    for (int l = levels_; l-- > 0;) lv_[l].ds->Release();
  }
  TWorld(const TWorld&) = delete;
  TWorld& operator=(const TWorld&) = delete;

  const std::string& Failure() const { return fail_; }

  // Applies op to the engine and the model; false when they differ. With trace, appends what
  // the operation resolved to (its cursor by number among all open ones) and the views after it.
  bool Apply(const TOp& op, std::string* trace = nullptr) {
    // Reduced here so that a decoded stream may carry any level byte. A flat world has the master
    // only.
    const int L = levels_ == 2 ? op.level % 2 : 0;
    if (trace) {
      std::ostringstream o;
      o << kOpNames[op.type % opTypeCount] << " level " << L;
      // Looked up before the operation runs, because opCloseCursor may remove this very cursor.
      if (TCursor* cu = CursorOf(L, op.a))
        for (size_t i = 0; i < cursors_.size(); ++i)
          if (cursors_[i].get() == cu) o << " cursor " << i;
      o << " (" << op.b << ", " << op.c << ", " << op.d << ")\n";
      *trace += o.str();
    }
    const bool ok = ApplyOp(op, L);
    // Written after a failure too, so the trace ends with the model's state at the step that
    // failed.
    if (trace) *trace += State();
    return ok;
  }

  // The model's views and positions, one cursor a line.
  std::string State() const {
    std::ostringstream o;
    for (size_t i = 0; i < cursors_.size(); ++i) {
      const TCursor& cu = *cursors_[i];
      o << "      cursor " << i << " level " << cu.level << " order " << int{cu.order} << " mask " << cu.mask
        << (cu.range ? " range" : "") << " pos "
        << (cu.pos == TPos::Bof ? "bof" : cu.pos == TPos::Eof ? "eof" : cu.pos == TPos::On ? "on" : "?");
      if (cu.pos == TPos::On) o << " " << cu.on;
      o << ":";
      // An entry reads id/K/status, the status in hexadecimal.
      for (const TSlot* s : View(cu)) o << " " << s->id << "/" << s->v.k << "/" << std::hex << int{s->status} << std::dec;
      o << "\n";
    }
    o << "      log:";
    for (const TEntry& e : log_) {
      // D+3@7 is the insert of detail record 3 under master record 7, M~2 a modify of master
      // record 2, and @-1 marks a detail entry that names no master.
      o << " " << (e.level ? "D" : "M") << (e.kind == chkInsert ? "+" : e.kind == chkModify ? "~" : "-") << e.id;
      if (e.level) o << "@" << e.master;
    }
    o << "\n";
    return o.str();
  }

 private:
  bool ApplyOp(const TOp& op, int L) {
    switch (op.type) {
      case opAdd: DoAdd(L, op); break;
      case opUpdate: DoUpdate(L, op); break;
      case opRemove: DoRemove(L, op); break;
      case opUndo: DoUndo(L, op); break;
      case opRevert: DoRevert(L, op); break;
      case opSavePoint: {
        // A savepoint is a count of log entries. The values collected here are tried later by
        // DoRollBack, when the log may have become shorter or been merged.
        const uint32_t sp = Property(L, dspSavePoint);
        Expect(sp == SavePoint(L), "savepoint " + std::to_string(sp) + ", model " + std::to_string(SavePoint(L)));
        lv_[L].savePoints.push_back(sp);
        break;
      }
      case opRollBack: DoRollBack(L, op); break;
      case opMerge:
        ExpectCode(lv_[L].ds->MergeChanges(), 0, "MergeChanges");
        ModelMerge(L);
        break;
      case opLogging:
        // Each level has its own switch. The model's flag is flipped first and the new value is
        // then passed to the engine.
        lv_[L].log = !lv_[L].log;
        ExpectCode(lv_[L].ds->SetProperty(dspLogChanges, lv_[L].log ? 1 : 0), 0, "SetProperty(log)");
        break;
      case opMoveStart: case opMoveEnd: case opMoveBy: case opMovePos: DoMove(L, op); break;
      case opGetBookmark: DoGetBookmark(L, op); break;
      case opGotoBookmark: DoGotoBookmark(L, op); break;
      case opSeek: case opFind: DoSeek(L, op); break;
      case opSetRange: case opClearRange: DoRange(L, op); break;
      case opSelectOrder: DoSelectOrder(L, op); break;
      case opDropIndex: case opAddIndex: DoIndex(op); break;
      case opSetMask: DoSetMask(L, op); break;
      case opCopyCursor: DoCopyCursor(L, op); break;
      case opNewCursor:
        if (cursors_.size() < 8) OpenCursor(L);
        break;
      case opCloseCursor: DoCloseCursor(L, op); break;
      default: break;
    }
    // A cursor stays on its record through every operation while the record stays in its view.
    // On a crack it may be moved by a record that enters its view where no position is saved
    // (the events of a delete, of a mask): after such operations the crack is not checked.
    const bool moveOnly = op.type >= opMoveStart && op.type <= opFind;
    // Unknown makes the following Check adopt the engine's position. Cursors that stand on a
    // record keep their prediction, which is the stronger test.
    if (!moveOnly)
      for (auto& c : cursors_)
        if (c->pos == TPos::Bof || c->pos == TPos::Eof) c->pos = TPos::Unknown;
    // Check is skipped once a return code has differed, since the model may already have taken
    // another path than the engine.
    return fail_.empty() && Check();
  }

 private:
  // ---- checks ----

  bool Expect(bool ok, const std::string& what) {
    // The first difference is kept and later ones are dropped, as they are mostly its
    // consequences.
    if (!ok && fail_.empty()) fail_ = what;
    return ok;
  }
  // A template so that a literal or a built string can be passed; the message is put together only
  // when the codes differ.
  template <class What>
  void ExpectCode(uint32_t got, uint32_t want, const What& what) {
    if (got != want) {
      std::ostringstream o;
      o << what << ": code 0x" << std::hex << got << ", model 0x" << want;
      Expect(false, o.str());
    }
  }
  uint32_t Property(int L, int32_t id) {
    uint32_t v = 0;
    ExpectCode(lv_[L].ds->GetProperty(id, &v), 0, "GetProperty");
    return v;
  }

  // The values and state of an engine record buffer.
  TSlot Read(int L, const uint8_t* rec) const {
    const TLevel& l = lv_[L];
    const DSFLDDesc* fd = l.base->fieldDescs.data();
    // The version identity stays 0 because the engine record is matched by id, values and status
    // alone.
    TSlot s{RecId(rec), {}, RecStatus(rec)};
    // Field numbers start at 1 but the descriptors at 0, so fd[0] describes field 1. For the
    // detail, u keeps its default 0, as it does in the model.
    s.v.k = rec[fd[0].nullOffset] == nullValue ? LoadAt<int32_t>(rec + fd[0].offset) : INT_MIN;
    if (L == 0) s.v.u = rec[fd[1].nullOffset] == nullValue ? LoadAt<int32_t>(rec + fd[1].offset) : INT_MIN;
    if (L == 1) s.v.link = l.base->LinkValue(rec);
    if (l.blobField) {
      uint32_t len = 0;
      // A blob that cannot be sized and one of length 0 both leave the string empty, so the two
      // compare as equal to a model blob without bytes.
      if (l.base->ReadBlobSize(rec, l.blobField, &len) == 0 && len) {
        s.v.blob.assign(len, '\0');
        l.base->ReadBlob(rec, l.blobField, 0, s.v.blob.data(), &len);
        s.v.blob.resize(len);
      }
    }
    return s;
  }
  static bool Same(const TSlot& a, const TSlot& b) { return a.id == b.id && a.v == b.v && a.status == b.status; }

  // Lists are compared before cursors, because CheckCursor reads records through list positions
  // and explains its findings by them. The loops end at the first level or cursor that fails.
  bool Check() {
    for (int L = 0; L < levels_ && fail_.empty(); ++L) {
      const TLevel& l = lv_[L];
      const auto& recs = l.base->records;
      // Lengths first, since the loop below indexes the model's list with the engine's positions.
      if (recs.size() != l.list.size()) {
        Expect(false, "level " + std::to_string(L) + ": " + std::to_string(recs.size()) + " records in the list, model " +
                          std::to_string(l.list.size()));
        break;
      }
      for (size_t n = 0; n < recs.size(); ++n) {
        TSlot s = Read(L, recs[n]);
        if (!Same(s, l.list[n])) {
          Expect(false, "level " + std::to_string(L) + " record " + std::to_string(n) + ": " + Show(s) + ", model " +
                            Show(l.list[n]));
          break;
        }
      }
      // Every record has one version that is not superseded: the one its cursors show.
      std::vector<uint8_t> shown(l.nextId, 0);
      for (const TSlot& s : l.list)
        if (!(s.status & kHidden) && shown[s.id]++) {
          Expect(false, "level " + std::to_string(L) + ": record id " + std::to_string(s.id) +
                            " has two versions that are not superseded");
          break;
        }
      const uint32_t sp = Property(L, dspSavePoint);
      if (sp != SavePoint(L))
        Expect(false, "level " + std::to_string(L) + " savepoint " + std::to_string(sp) + ", model " +
                          std::to_string(SavePoint(L)));
    }
    for (size_t i = 0; i < cursors_.size() && fail_.empty(); ++i) CheckCursor(i);
    return fail_.empty();
  }

  // Compares the entries of the view, then the count the interface reports, then the position. The
  // position comes last because it is an index into the view and means nothing while the views
  // differ.
  void CheckCursor(size_t i) {
    TCursor& cu = *cursors_[i];
    const std::vector<const TSlot*> want = View(cu);
    const TDSCursor* tc = TDSCursor::FromInterface(cu.c);
    const std::vector<int32_t> got = tc->view.ToVector();
    const auto& recs = lv_[cu.level].base->records;
    auto who = [&] {
      return "cursor " + std::to_string(i) + " (level " + std::to_string(cu.level) + ", order " +
             std::to_string(cu.order) + ")";
    };
    // Checked for the whole view before any entry is used to index the record list below.
    for (int32_t n : got)
      if (n < 0 || static_cast<size_t>(n) >= recs.size()) {
        Expect(false, who() + ": an entry names record " + std::to_string(n) + " outside the list");
        return;
      }
    // Runs to the longer of the two, so that the message can name the first surplus or missing
    // record. With three entries in the engine, two in the model and the first two alike, p = 2
    // reports the third as extra.
    for (size_t p = 0; p < std::max(got.size(), want.size()); ++p) {
      if (p >= got.size() || p >= want.size()) {
        Expect(false, who() + ": " + std::to_string(got.size()) + " entries, model " + std::to_string(want.size()) +
                          (p < got.size() ? "; extra " + Show(Read(cu.level, recs[static_cast<size_t>(got[p])]))
                                          : "; missing " + Show(*want[p])));
        return;
      }
      TSlot s = Read(cu.level, recs[static_cast<size_t>(got[p])]);
      if (!Same(s, *want[p])) {
        Expect(false, who() + " entry " + std::to_string(p) + ": " + Show(s) + ", model " + Show(*want[p]));
        return;
      }
    }
    int32_t count = -1;
    if (cu.c->CountRecords(&count) != 0 || count != static_cast<int32_t>(want.size()))
      Expect(false, who() + ": CountRecords " + std::to_string(count));
    // The position: on the same record while it stays in the view, on the same crack, else
    // wherever the engine put it (inside the view or on a crack).
    if (cu.pos == TPos::On && IndexIn(want, cu.on) < 0) cu.pos = TPos::Unknown;
    // viewPos is -1 before the first entry and equals the size of the view after the last one.
    const int32_t at = tc->viewPos, size = static_cast<int32_t>(want.size());
    // After each operation a cursor has to stand on a record or on a crack.
    if (tc->noCurrent) Expect(false, who() + ": no current record");
    switch (cu.pos) {
      case TPos::Bof:
        if (at != -1) Expect(false, who() + ": position " + std::to_string(at) + ", model before the first");
        break;
      case TPos::Eof:
        if (at != size) Expect(false, who() + ": position " + std::to_string(at) + ", model after the last");
        break;
      case TPos::On: {
        const int32_t p = IndexIn(want, cu.on);
        if (at != p)
          Expect(false, who() + ": position " + std::to_string(at) + ", model " + std::to_string(p) + " (record id " +
                            std::to_string(cu.on) + ")");
        break;
      }
      case TPos::Unknown:
        if (at < -1 || at > size) {
          Expect(false, who() + ": position " + std::to_string(at) + " outside the view");
          return;
        }
        // From here on the cursor is predicted again: at = 2 in a view of five entries puts it on
        // the third record, and the next check expects that record.
        SetPos(cu, want, at);
        break;
    }
  }

  // An id appears at most once in a view, as a record has at most one version that is not hidden.
  // Returns -1 when the record is not in it.
  static int32_t IndexIn(const std::vector<const TSlot*>& view, uint32_t id) {
    for (size_t p = 0; p < view.size(); ++p)
      if (view[p]->id == id) return static_cast<int32_t>(p);
    return -1;
  }
  // The inverse of PosIndex: turns an index into a crack or a record id. The id is what is kept,
  // so the position survives entries being added or removed before it.
  static void SetPos(TCursor& cu, const std::vector<const TSlot*>& view, int32_t at) {
    if (at < 0) {
      cu.pos = TPos::Bof;
    } else if (at >= static_cast<int32_t>(view.size())) {
      cu.pos = TPos::Eof;
    } else {
      cu.pos = TPos::On;
      cu.on = view[static_cast<size_t>(at)]->id;
    }
  }
  // The model's index of a cursor's position (-1 before the first, size after the last).
  int32_t PosIndex(const TCursor& cu, const std::vector<const TSlot*>& view) const {
    // Unknown needs no case, because the check that ends each operation has resolved it before the
    // next one starts.
    if (cu.pos == TPos::Bof) return -1;
    if (cu.pos == TPos::Eof) return static_cast<int32_t>(view.size());
    return IndexIn(view, cu.on);
  }

  // ---- the model: records and the log ----

  int CurIdx(int L, uint32_t id) const {
    // Searches from the end, as the current version of a record is the last one with its id in the
    // list. Returns -1 when the record has left the list; callers that index with the result rely
    // on the record being there.
    const auto& list = lv_[L].list;
    for (size_t k = list.size(); k-- > 0;)
      if (list[k].id == id) return static_cast<int>(k);
    return -1;
  }
  // The place of the record's oldest version, where ModelMerge and an unlogged ModelModify put the
  // surviving values.
  int FirstIdx(int L, uint32_t id) const {
    const auto& list = lv_[L].list;
    for (size_t k = 0; k < list.size(); ++k)
      if (list[k].id == id) return static_cast<int>(k);
    return -1;
  }
  // For every position of the list of level L: whether it holds the current version. O(n).
  std::vector<uint8_t> Currents(int L) const {
    const auto& list = lv_[L].list;
    std::vector<uint8_t> out(list.size(), 0);
    std::vector<int> last(lv_[L].nextId, -1);
    for (size_t k = 0; k < list.size(); ++k) last[list[k].id] = static_cast<int>(k);
    for (int k : last)
      if (k >= 0) out[static_cast<size_t>(k)] = 1;
    return out;
  }
  // A link names a master as long as that record is in the list, even when it is marked deleted.
  // Any other link value gives -1.
  int64_t MasterNamed(uint32_t link) const { return CurIdx(0, link) >= 0 ? int64_t{link} : -1; }
  uint32_t SavePoint(int L) const {
    uint32_t n = 0;
    // In the master's log a detail entry counts twice, for its marker and for itself; in the
    // detail's log it counts once and master entries do not count. One master insert and two
    // detail inserts make 1 + 2 + 2 = 5 for the master and 2 for the detail.
    for (const TEntry& e : log_) n += L == 0 ? (e.level == 1 ? 2 : 1) : (e.level == 1 ? 1 : 0);
    return n;
  }
  void Log(int L, uint8_t kind, uint32_t id, const TVal& v, uint64_t from, uint64_t to) {
    log_.push_back({L, kind, id, L == 1 ? MasterNamed(v.link) : -1, ++serial_, from, to});
  }
  int VersionIdx(int L, uint64_t vs) const {
    const auto& list = lv_[L].list;
    for (size_t k = 0; k < list.size(); ++k)
      if (list[k].vs == vs) return static_cast<int>(k);
    return -1;
  }
  void RemoveEntriesOf(int L, uint32_t id) {
    std::erase_if(log_, [&](const TEntry& e) { return e.level == L && e.id == id; });
  }
  // A master record left the list: markers that named it name none.
  void ForgetMaster(int L, uint32_t id) {
    // Only master records are named by entries of the other level, so there is nothing to do for a
    // detail.
    if (L != 0) return;
    for (TEntry& e : log_)
      if (e.level == 1 && e.master == id) e.master = -1;
  }
  void EraseRecord(int L, uint32_t id, int keep = -1) {
    // Goes from the end so that an erase does not shift the positions still to be visited. keep is
    // a list position, not an id, and must be the first version of the record: nothing before it
    // is erased and it stays valid. With -1 the whole record goes.
    auto& list = lv_[L].list;
    for (size_t k = list.size(); k-- > 0;)
      if (list[k].id == id && static_cast<int>(k) != keep) list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
  }

  uint32_t ModelInsert(int L, const TVal& v) {
    TLevel& l = lv_[L];
    const uint32_t id = l.nextId++;
    // The version takes the next serial and the log entry, if there is one, the serial after it.
    // If the counter stood at 4, the version is 5 and its insert entry is 6 with from = to = 5.
    l.list.push_back({id, v, l.log ? dsRecNew : dsRecUnmodified, ++serial_});
    if (l.log) Log(L, chkInsert, id, v, serial_, serial_);
    return id;
  }
  void ModelModify(int L, uint32_t id, const TVal& v) {
    TLevel& l = lv_[L];
    const int c = CurIdx(L, id);
    // An update that changes no value leaves no trace: no new version, no log entry, no change of
    // status.
    if (l.list[static_cast<size_t>(c)].v == v) return;
    if (l.log) {
      const uint8_t s = l.list[static_cast<size_t>(c)].status;
      // The old version stays in its place, marked as superseded, and the new one goes to the end
      // with the old status bits carried over. A record still marked new thus has an old version
      // with new and original set and a current one with new and modified set, and undo can get
      // back by clearing one bit.
      l.list[static_cast<size_t>(c)].status = static_cast<uint8_t>(s | dsRecOrg);
      const uint64_t from = l.list[static_cast<size_t>(c)].vs;
      l.list.push_back({id, v, static_cast<uint8_t>(s | dsRecModified), ++serial_});
      Log(L, chkModify, id, v, from, serial_);
      return;
    }
    const int f = FirstIdx(L, id);
    if (f != c) {  // an older version: the new values take its place and the record is accepted
      l.list[static_cast<size_t>(f)] = {id, v, dsRecUnmodified, ++serial_};
      EraseRecord(L, id, f);
      RemoveEntriesOf(L, id);
    } else {
      // The version keeps its identity, so an insert or delete entry that names it still finds it.
      l.list[static_cast<size_t>(c)].v = v;
    }
  }
  // A logged delete only marks the current version and adds an entry; an unlogged one takes out
  // the record with its versions and entries. The record has to be in the list of the level.
  void ModelDelete(int L, uint32_t id, bool logged) {
    TLevel& l = lv_[L];
    const int c = CurIdx(L, id);
    const uint8_t s = l.list[static_cast<size_t>(c)].status;
    // A record already deleted is not logged a second time. An unlogged delete goes on whatever
    // the status is.
    if (logged && (s & (dsRecOrg | dsRecDeleted | dsRecRemoving))) return;
    if (L == 0 && levels_ == 2) {
      // Details are logged only if the master's delete is and the detail level has logging on;
      // otherwise they are removed for good.
      const bool detailLogged = logged && lv_[1].log;
      // The ids are collected before anything is deleted, because an unlogged delete shifts the
      // list being read. Details go newest first and before their master, so their entries precede
      // the master's in the log. The index c stays valid, as only the detail list changes.
      std::vector<uint32_t> details;
      const auto& dl = lv_[1].list;
      for (size_t k = dl.size(); k-- > 0;)
        if (!(dl[k].status & kHidden) && dl[k].v.link == id) details.push_back(dl[k].id);
      for (uint32_t d : details)
        if (CurIdx(1, d) >= 0) ModelDelete(1, d, detailLogged);
    }
    if (logged) {
      TSlot& cur = l.list[static_cast<size_t>(c)];
      cur.status = static_cast<uint8_t>(s | dsRecDeleted);
      Log(L, chkDelete, id, cur.v, cur.vs, cur.vs);
    } else {
      EraseRecord(L, id);
      RemoveEntriesOf(L, id);
      ForgetMaster(L, id);
    }
  }
  // Undoes the entry with this serial; returns the record id restored, or -1.
  int64_t ModelUndoEntry(uint64_t serial) {
    // Looks the entry up by serial each time, because undoing other entries shifts the positions
    // in log_.
    auto find = [&] {
      for (size_t j = 0; j < log_.size(); ++j)
        if (log_[j].serial == serial) return static_cast<int64_t>(j);
      return int64_t{-1};
    };
    const int64_t at = find();
    if (at < 0) return -1;
    // A copy, since the entry is erased from log_ before its id is returned.
    const TEntry e = log_[static_cast<size_t>(at)];
    auto& list = lv_[e.level].list;
    switch (e.kind) {
      case chkDelete: {
        // The deleted version is still in the list, so clearing the bit is enough to bring the
        // record back.
        TSlot& cur = list[static_cast<size_t>(VersionIdx(e.level, e.from))];
        cur.status = static_cast<uint8_t>(cur.status & ~dsRecDeleted);
        log_.erase(log_.begin() + at);
        return e.id;
      }
      case chkModify: {
        // The entry names its two versions: the newer goes, the older is current again (also
        // when a later version of the record stays, as an undo of a detail change for its
        // master's insert may leave it).
        TSlot& prev = list[static_cast<size_t>(VersionIdx(e.level, e.from))];
        prev.status = static_cast<uint8_t>(prev.status & ~dsRecOrg);
        list.erase(list.begin() + VersionIdx(e.level, e.to));
        log_.erase(log_.begin() + at);
        return e.id;
      }
      case chkInsert:
        if (e.level == 0 && levels_ == 2) {
          // The detail changes logged under the record after its insert go first, newest first.
          for (;;) {
            // Found anew in each round, as the undo at the end of the round removed at least one
            // entry. That removal is also what makes the loop end.
            const int64_t from = find();
            uint64_t detail = 0;
            for (size_t j = log_.size(); j-- > static_cast<size_t>(from + 1);)
              if (log_[j].level == 1 && log_[j].master == e.id) {
                detail = log_[j].serial;
                break;
              }
            if (!detail) break;
            // Later changes of the same detail record go first, newest first.
            const int64_t d = [&] {
              for (size_t j = 0; j < log_.size(); ++j)
                if (log_[j].serial == detail) return static_cast<int64_t>(j);
              return int64_t{-1};
            }();
            const uint32_t did = log_[static_cast<size_t>(d)].id;
            // The later entry may name another master. With M+4, D+1@4, D~1@5 in the log, the
            // newest entry naming master 4 is the insert of detail 1, but its modify is newer and
            // is undone first; the next round then undoes the insert.
            for (size_t j = log_.size(); j-- > static_cast<size_t>(d + 1);)
              if (log_[j].level == 1 && log_[j].id == did) {
                detail = log_[j].serial;
                break;
              }
            ModelUndoEntry(detail);
          }
        }
        // Takes the record out unlogged, together with the details that still link to it and the
        // entries that name it. Nothing is left to stand on, hence the -1.
        ModelDelete(e.level, e.id, false);
        return -1;
      default:
        return -1;
    }
  }
  uint16_t ModelUndoNewest(int L, int64_t& restored) {
    // Only entries of the level itself count here, so the master does not undo a detail change as
    // its newest one. When the undone entry was an insert, restored becomes -1.
    for (size_t j = log_.size(); j-- > 0;)
      if (log_[j].level == L) {
        restored = ModelUndoEntry(log_[j].serial);
        return 0;
      }
    return DBERR_NOTHINGTOUNDO;
  }
  bool HasOwnEntries(int L) const {
    // A detail entry counts for the master as well, through its marker. A master record without
    // entries of its own can therefore be reverted with code 0 and no effect while only details
    // have changed.
    return std::any_of(log_.begin(), log_.end(), [&](const TEntry& e) { return L == 0 || e.level == 1; });
  }
  uint16_t ModelRevert(int L, uint32_t id) {
    if (!HasOwnEntries(L)) return DBERR_NOTHINGTOUNDO;
    // Undoes the record's entries from the newest to the oldest. The search starts over in each
    // round because an undo can remove more than one entry.
    for (;;) {
      uint64_t serial = 0;
      uint8_t kind = 0;
      for (size_t j = log_.size(); j-- > 0;)
        if (log_[j].level == L && log_[j].id == id) {
          serial = log_[j].serial;
          kind = log_[j].kind;
          break;
        }
      // 0 means that no entry was found: serial_ is incremented before it is used, so the first
      // serial is 1 or more.
      if (!serial) break;
      ModelUndoEntry(serial);
      // Undoing the insert has removed the record, so there is nothing left to revert.
      if (kind == chkInsert) break;
    }
    return 0;
  }
  void ModelMerge(int L) {
    // Merging the master merges the details first; merging the detail level leaves the master's
    // own entries alone.
    if (L == 0 && levels_ == 2) ModelMerge(1);
    // A record is settled once, however many entries it has. Each id still has a version in the
    // list, since entries go when their record does.
    std::set<uint32_t> ids;
    for (const TEntry& e : log_)
      if (e.level == L) ids.insert(e.id);
    auto& list = lv_[L].list;
    for (uint32_t id : ids) {
      const int c = CurIdx(L, id);
      if (list[static_cast<size_t>(c)].status & dsRecDeleted) {
        EraseRecord(L, id);
        ForgetMaster(L, id);
      } else {
        const int f = FirstIdx(L, id);
        // The current values move to the place of the oldest version. With versions at positions 2
        // and 7, position 2 gets the values of 7 and position 7 is erased, so the record keeps its
        // place in the list.
        list[static_cast<size_t>(f)] = {id, list[static_cast<size_t>(c)].v, dsRecUnmodified, ++serial_};
        EraseRecord(L, id, f);
      }
    }
    std::erase_if(log_, [&](const TEntry& e) { return e.level == L; });
  }
  void ModelRollBack(int L, int64_t sp) {
    // A savepoint at or beyond the present length of the log leaves everything as it is.
    if (sp < 0 || sp >= SavePoint(L)) return;
    // One undo can lower the count by more than one. If the master's log stands at 5, ends with a
    // detail entry and is rolled back to 4, the marker and the detail entry go together and the
    // count becomes 3.
    while (SavePoint(L) > sp) {
      for (size_t j = log_.size(); j-- > 0;)
        if (L == 0 || log_[j].level == 1) {
          ModelUndoEntry(log_[j].serial);
          break;
        }
    }
  }

  // ---- the model: views ----

  std::vector<const TSlot*> View(const TCursor& cu) const {
    // The pointers lead into the level's list and hold only until one of the Model functions
    // changes it.
    std::vector<const TSlot*> out;
    const auto& list = lv_[cu.level].list;
    for (size_t k = 0; k < list.size(); ++k) {
      const TSlot& s = list[k];
      if (s.status & kHidden) continue;
      // The change order is the only one that shows deleted records. A mask of 0 filters nothing
      // there.
      if (cu.order == oChange) {
        if (cu.mask && !(ChangeKindOf(s.status) & cu.mask)) continue;
      } else if (s.status & dsRecDeleted) {
        continue;
      }
      // Ranges are on K whatever the order. With lo = 3, loIncl false and hi = 5, hiIncl true, the
      // values 4 and 5 remain.
      if (cu.range) {
        if (s.v.k < cu.lo || (s.v.k == cu.lo && !cu.loIncl)) continue;
        if (s.v.k > cu.hi || (s.v.k == cu.hi && !cu.hiIncl)) continue;
      }
      out.push_back(&s);
    }
    const bool detail = cu.level == 1;
    // The record id closes each key, so no two entries compare equal and the result does not
    // depend on std::sort being stable. Detail orders group by link first.
    auto key = [&](const TSlot* s) -> std::tuple<int64_t, int64_t, uint32_t> {
      switch (cu.order) {
        case oIndexK: case oFieldsK: return {detail ? s->v.link : 0, s->v.k, s->id};
        // Widened before the sign is turned, so that even INT_MIN can be negated. The id still
        // ascends among equal K.
        case oFieldsKDesc: return {detail ? s->v.link : 0, -int64_t{s->v.k}, s->id};
        case oIndexU: return {0, s->v.u, s->id};
        case oNatural: return {detail ? s->v.link : 0, 0, s->id};  // a detail's details of one master together
        default: return {0, 0, s->id};
      }
    };
    std::sort(out.begin(), out.end(), [&](const TSlot* a, const TSlot* b) { return key(a) < key(b); });
    return out;
  }
  bool Visible(const TCursor& cu, uint32_t id) const { return IndexIn(View(cu), id) >= 0; }

  // ---- engine helpers ----

  uint32_t AddIndexOn(const char* name) {
    DSIDXDesc x{};
    CopyName(x.name, sizeof x.name, name);
    x.fieldCount = 1;
    x.fields[0] = std::strcmp(name, kIndexK) == 0 ? 1 : 2;
    x.unique = std::strcmp(name, kIndexU) == 0 ? 0xFFFFFFFFu : 0;
    return lv_[0].ds->AddIndex(&x);
  }
  void OpenCursor(int L) {
    // Held by pointer, because TLevel::noted points at the cursor and must survive growth of
    // cursors_. The position starts as Unknown, so the next check takes it from the engine.
    auto cu = std::make_unique<TCursor>();
    CreateDSCursorObject()->QueryInterface(&IID_IDSCursor, reinterpret_cast<void**>(&cu->c));
    ExpectCode(cu->c->AttachDataSet(lv_[L].ds), 0, "AttachDataSet");
    cu->level = L;
    cursors_.push_back(std::move(cu));
  }
  // The cursor an operation names: argument a among the cursors of level L.
  TCursor* CursorOf(int L, uint32_t a) {
    // The modulo lets any argument name an open cursor: with three on the level, a = 7 gives the
    // second. DoCloseCursor leaves at least one per level.
    std::vector<TCursor*> of;
    for (auto& c : cursors_)
      if (c->level == L) of.push_back(c.get());
    return of.empty() ? nullptr : of[a % of.size()];
  }
  // Whether another current record of the master not deleted holds U = u (the unique index).
  bool UniqueConflict(int L, int32_t u, int64_t self) const {
    // An add passes self = -1, which equals no id. An update passes its own id, so that keeping
    // its U is no conflict.
    if (L != 0 || !hasIndex_[1]) return false;
    const auto& list = lv_[0].list;
    const std::vector<uint8_t> current = Currents(0);
    for (size_t k = 0; k < list.size(); ++k)
      if (current[k] && !(list[k].status & dsRecDeleted) && list[k].v.u == u && list[k].id != self) return true;
    return false;
  }
  // A U value for an edit: mostly fresh, sometimes one a live record holds (while the unique
  // index exists, so that the refusal is tried and no duplicate is ever stored).
  int32_t ChooseU(uint32_t r) {
    // One value of r in eight asks for a U already in use: r = 16 picks live[2], taken modulo the
    // number of live records.
    if (r % 8 == 0 && hasIndex_[1]) {
      const auto& list = lv_[0].list;
      std::vector<int32_t> live;
      const std::vector<uint8_t> current = Currents(0);
      for (size_t k = 0; k < list.size(); ++k)
        if (current[k] && !(list[k].status & dsRecDeleted)) live.push_back(list[k].v.u);
      if (!live.empty()) return live[r / 8 % live.size()];
    }
    return nextU_++;
  }
  std::string BlobOf(uint32_t r) const {
    // Zero to twelve letters derived from r alone, so a replayed stream writes the same blobs. r =
    // 28 gives length 2 and starts at letter 2, which makes "cj".
    if (!lv_[0].blobField) return {};
    std::string s(r % 13, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (r / 13 + i * 7) % 26);
    return s;
  }
  // Writes v into the host buffer rec of level L (K, U or the link, the blob when given).
  void Write(TCursor& cu, std::vector<uint8_t>& rec, const TVal& v, bool blob) {
    const TLevel& l = lv_[cu.level];
    ExpectCode(cu.c->WriteField(rec.data(), 1, &v.k), 0, "WriteField K");
    if (cu.level == 0) ExpectCode(cu.c->WriteField(rec.data(), 2, &v.u), 0, "WriteField U");
    if (cu.level == 1) ExpectCode(cu.c->WriteField(rec.data(), l.base->linkField, &v.link), 0, "WriteField link");
    // Without blob the buffer keeps the blob it was read with, which covers updates that leave the
    // blob alone.
    if (blob && l.blobField)
      ExpectCode(cu.c->WriteBlob(rec.data(), l.blobField, 0, v.blob.data(), static_cast<uint32_t>(v.blob.size())), 0,
                 "WriteBlob");
  }
  // The code of an operation on the current record when there is none.
  static uint16_t CrackCode(const TCursor& cu) { return cu.pos == TPos::Bof ? DBERR_BOF : DBERR_EOF; }

  // ---- operations ----

  void DoAdd(int L, const TOp& op) {
    TCursor* cu = CursorOf(L, op.a);
    if (!cu) return;
    TVal v;
    // Ten values only, so that equal keys are frequent and the tie on the record id is exercised.
    v.k = static_cast<int32_t>(op.b % 10);
    if (L == 0) v.u = ChooseU(op.c);
    v.blob = BlobOf(op.d);
    // The result may be nextId itself, an id no master has yet, or one whose record was removed,
    // so details without a master occur too.
    if (L == 1) v.link = op.c % (lv_[0].nextId + 1);
    std::vector<uint8_t> rec(lv_[L].size);
    ExpectCode(cu->c->PrepareRecord(rec.data()), 0, "PrepareRecord");
    Write(*cu, rec, v, true);
    const uint32_t code = cu->c->AddRecord(rec.data());
    uint16_t want = 0;
    // The change order refuses edits before the key is looked at, so it is tested first.
    if (cu->order == oChange)
      want = DBERR_INDEXREADONLY;
    else if (UniqueConflict(L, v.u, -1))
      want = DBERR_KEYVIOL;
    ExpectCode(code, want, "AddRecord");
    // The refused record was not stored, and the blob written into its buffer is still the host's
    // to release.
    if (code) lv_[L].ds->ReleaseBlobs(rec.data());
    if (want) return;
    const uint32_t id = ModelInsert(L, v);
    // The cursor goes to the new record only if its view shows it. A record outside the cursor's
    // range leaves the position as it was.
    if (Visible(*cu, id)) {
      cu->pos = TPos::On;
      cu->on = id;
    }
  }

  void DoUpdate(int L, const TOp& op) {
    TCursor* cu = CursorOf(L, op.a);
    if (!cu) return;
    std::vector<uint8_t> rec(lv_[L].size);
    const uint32_t read = cu->c->ReadCurrentRecord(rec.data());
    if (cu->pos != TPos::On) {
      ExpectCode(read, CrackCode(*cu), "ReadCurrentRecord");
      return;
    }
    ExpectCode(read, 0, "ReadCurrentRecord");
    const uint32_t id = cu->on;
    // Starts from the model's values, while the buffer holds the engine's; the last Check found
    // them equal. Write then sets each field again except a blob that does not change.
    TVal v = lv_[L].list[static_cast<size_t>(CurIdx(L, id))].v;
    v.k = static_cast<int32_t>(op.b % 10);
    if (L == 0 && op.c % 2) v.u = ChooseU(op.c / 2);
    const bool blob = op.d % 3 == 0;
    if (blob) v.blob = BlobOf(op.d / 3);
    if (L == 1 && op.c % 3 == 0) v.link = op.c / 3 % (lv_[0].nextId + 1);
    Write(*cu, rec, v, blob);
    const uint32_t code = cu->c->UpdateCurrent(rec.data());
    uint16_t want = 0;
    if (cu->order == oChange)
      want = DBERR_INDEXREADONLY;
    else if (UniqueConflict(L, v.u, id))
      want = DBERR_KEYVIOL;
    ExpectCode(code, want, "UpdateCurrent");
    if (code) lv_[L].ds->ReleaseBlobs(rec.data());
    if (!want) ModelModify(L, id, v);
  }

  void DoRemove(int L, const TOp& op) {
    TCursor* cu = CursorOf(L, op.a);
    if (!cu) return;
    const uint32_t code = cu->c->RemoveCurrent();
    // In the change order the refusal comes first, even for a cursor on a crack.
    if (cu->order == oChange) {
      ExpectCode(code, DBERR_INDEXREADONLY, "RemoveCurrent");
      return;
    }
    if (cu->pos != TPos::On) {
      ExpectCode(code, CrackCode(*cu), "RemoveCurrent");
      return;
    }
    ExpectCode(code, 0, "RemoveCurrent");
    // cu->on still names the record the engine has just deleted. The position is left at it, and
    // CheckCursor turns it into Unknown when the record is no longer in the view.
    ModelDelete(L, cu->on, lv_[L].log);
    // A delete saves no positions: a deleted record that enters a change view at a cursor's
    // position takes the position (the cursor stands on the new entry).
    for (auto& c : cursors_)
      if (c->order == oChange) c->pos = TPos::Unknown;
  }

  void DoUndo(int L, const TOp& op) {
    TCursor* cu = CursorOf(L, op.a);
    if (!cu) return;
    const uint32_t follow = op.b % 2;
    const uint32_t code = cu->c->UndoNewestChange(follow);
    int64_t restored = -1;
    // ModelUndoNewest changes the model while the argument is evaluated and fills restored, which
    // the lines below read.
    ExpectCode(code, ModelUndoNewest(L, restored), "UndoNewestChange");
    // The cursor follows only when asked to, when a record came back and when its view shows that
    // record. After an undone insert there is none.
    if (follow && restored >= 0 && Visible(*cu, static_cast<uint32_t>(restored))) {
      cu->pos = TPos::On;
      cu->on = static_cast<uint32_t>(restored);
    }
  }

  void DoRevert(int L, const TOp& op) {
    TCursor* cu = CursorOf(L, op.a);
    if (!cu) return;
    const uint32_t code = cu->c->RevertCurrent();
    if (cu->pos != TPos::On) {
      ExpectCode(code, CrackCode(*cu), "RevertCurrent");
      return;
    }
    // The model's revert happens inside this argument, so it is reached only by a cursor on a
    // record.
    ExpectCode(code, ModelRevert(L, cu->on), "RevertCurrent");
  }

  void DoRollBack(int L, const TOp& op) {
    const auto& sps = lv_[L].savePoints;
    // Now and then, and while no savepoint has been taken, a number from 0 to 39 is tried that may
    // lie beyond the log. The engine is expected to return 0 for that as well and to change
    // nothing, as ModelRollBack does.
    const int64_t sp = sps.empty() || op.b % 4 == 0 ? static_cast<int64_t>(op.b % 40) : sps[op.b % sps.size()];
    ExpectCode(lv_[L].ds->RollBackTo(static_cast<int32_t>(sp)), 0, "RollBackTo(" + std::to_string(sp) + ")");
    ModelRollBack(L, sp);
  }

  void DoMove(int L, const TOp& op) {
    TCursor* cu = CursorOf(L, op.a);
    if (!cu) return;
    const auto view = View(*cu);
    const int32_t size = static_cast<int32_t>(view.size());
    const int32_t at = PosIndex(*cu, view);
    uint32_t code = 0, want = 0;
    int32_t to = at;
    switch (op.type) {
      case opMoveStart: code = cu->c->MoveToStart(); to = -1; break;
      case opMoveEnd: code = cu->c->MoveToEnd(); to = size; break;
      case opMoveBy: {
        // From -3 to 3. In a view of five entries a cursor at index 3 moved by 2 reaches 5, which
        // is past the end: it lands on the crack with DBERR_EOF. A move by 0 on a crack returns
        // the code of that crack.
        const int32_t delta = static_cast<int32_t>(op.b % 7) - 3;
        code = cu->c->MoveBy(delta);
        const int64_t target = int64_t{at} + delta;
        if (target < 0) {
          to = -1;
          want = DBERR_BOF;
        } else if (target >= size) {
          to = size;
          want = DBERR_EOF;
        } else {
          to = static_cast<int32_t>(target);
        }
        break;
      }
      default: {
        // Positions count from 1, and the range 0 to size + 1 includes one invalid value at each
        // end. An invalid one leaves the cursor where it was, so to keeps the value of at.
        const uint32_t seq = op.b % static_cast<uint32_t>(size + 2);
        code = cu->c->MoveToPosition(seq);
        if (seq < 1 || seq > static_cast<uint32_t>(size))
          want = DBERR_RECNOTFOUND;
        else
          to = static_cast<int32_t>(seq) - 1;
        break;
      }
    }
    ExpectCode(code, want, kOpNames[op.type]);
    SetPos(*cu, view, to);
  }

  void DoGetBookmark(int L, const TOp& op) {
    TCursor* cu = CursorOf(L, op.a);
    if (!cu) return;
    DSBookmark bm{};
    const uint32_t code = cu->c->GetBookMark(&bm);
    if (cu->pos != TPos::On) {
      ExpectCode(code, CrackCode(*cu), "GetBookMark");
      return;
    }
    ExpectCode(code, 0, "GetBookMark");
    // The only part of the bookmark the model looks into; the rest is handed back to the engine as
    // it came.
    Expect(bm.recordId == cu->on, "GetBookMark: record id " + std::to_string(bm.recordId));
    bookmarks_.push_back({L, cu->on, bm});
  }

  void DoGotoBookmark(int L, const TOp& op) {
    TCursor* cu = CursorOf(L, op.a);
    if (!cu || bookmarks_.empty()) return;
    const TBookmark& bm = bookmarks_[op.b % bookmarks_.size()];
    const uint32_t code = cu->c->GotoBookMark(&bm.raw);
    const auto view = View(*cu);
    // The level is tested before the view, because both levels count their ids from 0 and the same
    // id may exist in the other one. A refused jump leaves the position alone.
    if (bm.level != L) {
      ExpectCode(code, DBERR_INVALIDBOOKMARK, "GotoBookMark");
    } else if (IndexIn(view, bm.id) >= 0) {
      ExpectCode(code, 0, "GotoBookMark");
      cu->pos = TPos::On;
      cu->on = bm.id;
    } else {
      ExpectCode(code, DBERR_RECNOTFOUND, "GotoBookMark");
    }
  }

  void DoSeek(int L, const TOp& op) {
    TCursor* cu = CursorOf(L, op.a);
    if (!cu || L != 0) return;  // detail orders lead with the link field
    // From -1 to 10 while stored K values run from 0 to 9, so keys before the first and after the
    // last value are tried too.
    const int32_t key = static_cast<int32_t>(op.b % 12) - 1;
    std::vector<uint8_t> k(lv_[0].size), out(lv_[0].size);
    ExpectCode(cu->c->PrepareRecord(k.data()), 0, "PrepareRecord");
    // Both fields get the key, so the same buffer serves an order on K and one on U.
    ExpectCode(cu->c->WriteField(k.data(), 1, &key), 0, "WriteField K");
    ExpectCode(cu->c->WriteField(k.data(), 2, &key), 0, "WriteField U");
    const uint32_t mode = op.type == opFind ? smEqual : op.c % 3;
    const uint32_t code = op.type == opFind ? cu->c->FindRecordByKey(1, 0, k.data(), out.data())
                                            : cu->c->SeekKey(mode, 1, 0, k.data());
    const std::string what = op.type == opFind ? "FindRecordByKey" : "SeekKey(" + std::to_string(mode) + ")";
    if (cu->order == oNatural || cu->order == oChange) {
      ExpectCode(code, DBERR_NOASSOCINDEX, what);
      return;
    }
    const auto view = View(*cu);
    // Compares a record with the key in the direction of the order, so the result rises along the
    // view for descending orders as well and the scan can stop at the first match.
    auto cmp = [&](const TSlot* s) {
      const int32_t x = cu->order == oIndexU ? s->v.u : s->v.k;
      const int c = x < key ? -1 : x > key ? 1 : 0;
      return cu->order == oFieldsKDesc ? -c : c;
    };
    // The first entry not before the key, or for smGreater the first one after it. With K values
    // 2, 4, 4, 7 and key 4, smEqual stops at index 1 and smGreater at 3; with key 5, smEqual stops
    // at 3 and finds no equal entry.
    size_t p = 0;
    while (p < view.size() && (mode == smGreater ? cmp(view[p]) <= 0 : cmp(view[p]) < 0)) ++p;
    const bool found = p < view.size() && (mode != smEqual || cmp(view[p]) == 0);
    ExpectCode(code, found ? 0 : DBERR_RECNOTFOUND, what);
    if (!found) return;
    // FindRecordByKey hands out a copy of the record and leaves the cursor where it stands; only
    // SeekKey moves it.
    if (op.type == opFind) {
      Expect(RecId(out.data()) == view[p]->id, what + ": record id " + std::to_string(RecId(out.data())));
    } else {
      cu->pos = TPos::On;
      cu->on = view[p]->id;
    }
  }

  void DoRange(int L, const TOp& op) {
    TCursor* cu = CursorOf(L, op.a);
    if (!cu || L != 0) return;
    if (op.type == opClearRange) {
      if (!cu->range) return;
      ExpectCode(cu->c->ClearRange(), 0, "ClearRange");
      cu->range = false;
      return;
    }
    if (cu->order != oIndexK && cu->order != oFieldsK) return;  // ranges on an ascending K
    // hi is lo plus 0 to 5, so the bounds are never crossed. Equal bounds with one of them
    // exclusive give an empty range.
    int32_t lo = static_cast<int32_t>(op.b % 11) - 1, hi = lo + static_cast<int32_t>(op.c % 6);
    const bool loIncl = op.d % 2, hiIncl = op.d / 2 % 2;
    std::vector<uint8_t> l(lv_[0].size), h(lv_[0].size);
    ExpectCode(cu->c->PrepareRecord(l.data()), 0, "PrepareRecord");
    ExpectCode(cu->c->PrepareRecord(h.data()), 0, "PrepareRecord");
    ExpectCode(cu->c->WriteField(l.data(), 1, &lo), 0, "WriteField");
    ExpectCode(cu->c->WriteField(h.data(), 1, &hi), 0, "WriteField");
    ExpectCode(cu->c->RestrictToRange(1, l.data(), loIncl, h.data(), hiIncl), 0, "RestrictToRange");
    cu->range = true;
    cu->lo = lo;
    cu->hi = hi;
    cu->loIncl = loIncl;
    cu->hiIncl = hiIncl;
  }

  void DoSelectOrder(int L, const TOp& op) {
    TCursor* cu = CursorOf(L, op.a);
    if (!cu) return;
    TOrder o = static_cast<TOrder>(op.b % oOrderCount);
    // The named indexes exist on the master only, so a detail orders by fields instead.
    if (L == 1 && (o == oIndexK || o == oIndexU)) o = oFieldsK;
    uint32_t code;
    bool byName = true;
    switch (o) {
      case oNatural: code = cu->c->SelectIndex(op.c % 2 ? nullptr : "DEFAULT_ORDER"); break;
      case oChange: code = cu->c->SelectIndex("CHANGEINDEX"); break;
      case oIndexK: code = cu->c->SelectIndex(kIndexK); break;
      case oIndexU: code = cu->c->SelectIndex(kIndexU); break;
      default: {
        byName = false;
        uint32_t field = 1;
        int32_t desc = o == oFieldsKDesc ? vnTrue : vnFalse;
        code = cu->c->OrderOnFields(1, &field, &desc, nullptr);
        break;
      }
    }
    // Selecting an index that was dropped must fail and leave the cursor with its order, range and
    // mask.
    const bool missing = (o == oIndexK && !hasIndex_[0]) || (o == oIndexU && !hasIndex_[1]);
    if (missing) {
      Expect(code != 0, "SelectIndex of a dropped index succeeded");
      return;
    }
    ExpectCode(code, 0, "order " + std::to_string(o));
    if (o == cu->order) return;  // the order it has: nothing changes
    TLevel& l = lv_[L];
    // A change of order takes the range and the mask with it.
    cu->range = false;
    cu->mask = 0;
    cu->order = o;
    // The latest cursor to take the change order is the noted one. Selecting another index by name
    // ends that, but OrderOnFields does not: the dataset then still notes a cursor in another
    // order, which is the DBERR_NOASSOCINDEX case of DoSetMask.
    if (o == oChange)
      l.noted = cu;
    else if (byName && l.noted == cu)
      l.noted = nullptr;
  }

  void DoIndex(const TOp& op) {
    const int which = op.b % 2;
    const char* name = which ? kIndexU : kIndexK;
    if (op.type == opAddIndex) {
      const uint32_t code = AddIndexOn(name);
      if (hasIndex_[which])
        Expect(code != 0, "AddIndex of an index that exists succeeded");
      else
        ExpectCode(code, 0, "AddIndex");
      hasIndex_[which] = true;
      return;
    }
    const uint32_t code = lv_[0].ds->DropIndex(name);
    if (!hasIndex_[which]) {
      Expect(code != 0, "DropIndex of a dropped index succeeded");
      return;
    }
    const TOrder o = which ? oIndexU : oIndexK;
    // An index that orders an open master cursor cannot be dropped and stays.
    const bool active = std::any_of(cursors_.begin(), cursors_.end(),
                                    [&](const auto& c) { return c->level == 0 && c->order == o; });
    ExpectCode(code, active ? DBERR_ACTIVEINDEX : 0, "DropIndex");
    if (!active) hasIndex_[which] = false;
  }

  void DoSetMask(int L, const TOp& op) {
    static const uint32_t masks[] = {0, 2, 4, 8, 6, 10, 12, 14};
    const uint32_t mask = masks[op.b % 8];
    const uint32_t code = lv_[L].ds->SetProperty(dspChangeViewMask, mask);
    TCursor* noted = lv_[L].noted;
    // Without a noted cursor, or with the mask it has already, the call succeeds and changes
    // nothing. This is tested before the order, so an equal mask is accepted in any order.
    if (!noted || mask == noted->mask) {
      ExpectCode(code, 0, "SetProperty(mask)");
    } else if (noted->order != oChange) {
      ExpectCode(code, DBERR_NOASSOCINDEX, "SetProperty(mask)");
    } else {
      ExpectCode(code, 0, "SetProperty(mask)");
      noted->mask = mask;
    }
  }

  void DoCopyCursor(int L, const TOp& op) {
    TCursor* src = CursorOf(L, op.a);
    // Copies are made only of cursors without a range and outside the change order, whose mask is
    // 0, so level and order describe the copy fully. Eight open cursors are the limit, as for
    // opNewCursor.
    if (!src || cursors_.size() >= 8 || src->order == oChange || src->range) return;
    auto cu = std::make_unique<TCursor>();
    CreateDSCursorObject()->QueryInterface(&IID_IDSCursor, reinterpret_cast<void**>(&cu->c));
    ExpectCode(cu->c->CopyCursor(src->c), 0, "CopyCursor");
    cu->level = L;
    cu->order = src->order;
    cursors_.push_back(std::move(cu));
  }

  void DoCloseCursor(int L, const TOp& op) {
    TCursor* cu = CursorOf(L, op.a);
    if (!cu) return;
    // The last cursor of a level stays open, so that later operations on the level have one to
    // work through.
    if (std::count_if(cursors_.begin(), cursors_.end(), [&](const auto& c) { return c->level == L; }) < 2) return;
    // Cleared before the cursor is destroyed, or noted would point at freed memory.
    if (lv_[L].noted == cu) lv_[L].noted = nullptr;
    cu->c->Release();
    std::erase_if(cursors_, [&](const auto& c) { return c.get() == cu; });
  }

  int levels_ = 1;
  TLevel lv_[2];
  bool hasIndex_[2] = {false, false};  // IK, IU on the master
  std::vector<std::unique_ptr<TCursor>> cursors_;
  std::vector<TEntry> log_;
  std::vector<TBookmark> bookmarks_;
  // The next fresh U. It only grows, so a value handed out here has not been handed out before in
  // the run.
  int32_t nextU_ = 1000;
  // The last serial given out, shared by versions and log entries; 0 is free to mean none.
  uint64_t serial_ = 0;
  std::string fail_;
};

// Weights of the operation types in a generated stream.
constexpr uint8_t kWeights[opTypeCount] = {
    18, 14, 7, 6, 3, 3, 3, 2, 3,   // Add .. Logging
    3, 3, 8, 4, 2, 2, 2, 1,        // moves, bookmarks, Seek, Find
    2, 1, 5, 1, 1, 2, 1, 1, 1};    // SetRange .. CloseCursor

}  // namespace

TStream MakeStream(uint64_t seed, size_t steps, TMode mode) {
  // The stream depends on seed, steps and mode alone, so a reported failure can be repeated from
  // them. A flat stream draws no level, so the same seed gives different operations in the two
  // modes.
  std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 17);
  unsigned total = 0;
  for (uint8_t w : kWeights) total += w;
  TStream ops;
  ops.reserve(steps);
  for (size_t i = 0; i < steps; ++i) {
    // A weighted choice: r is reduced by each weight until it falls within one. The weights add up
    // to 99; r = 20 passes the 18 of Add, leaves 2 and selects Update. Because r is below the
    // total, the search ends inside the table.
    unsigned r = static_cast<unsigned>(rng() % total);
    uint8_t type = 0;
    while (r >= kWeights[type]) r -= kWeights[type++];
    // The braces evaluate their elements from left to right, which fixes the order of the draws.
    TOp op{type, static_cast<uint8_t>(mode == TMode::Nested ? rng() % 2 : 0), static_cast<uint32_t>(rng()),
           static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())};
    ops.push_back(op);
  }
  return ops;
}

TResult RunStream(const TStream& ops, TMode mode, std::string* trace) {
  // A new world for each run, so that a stream gives the same result whatever ran before it.
  // Shrink depends on this.
  TWorld w(mode);
  TResult r;
  if (!w.Failure().empty()) return {false, 0, "setup: " + w.Failure()};
  for (size_t i = 0; i < ops.size(); ++i) {
    if (trace) *trace += "  " + std::to_string(i) + ": ";
    if (!w.Apply(ops[i], trace)) return {false, i, w.Failure()};
  }
  return r;
}

// Shortens a failing stream by leaving out pieces and running the rest again. Any failure of the
// shorter stream counts, not only the first one seen, so the final message can differ from the
// original.
TStream Shrink(const TStream& ops, TMode mode) {
  TResult first = RunStream(ops, mode);
  if (first.ok) return ops;
  // The steps after the failing one were never run and are cut off at once.
  TStream best(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(first.failedStep + 1));
  // The pieces start at half the stream and are halved after each pass: ten steps give 5, 2, 1.
  // Passes with single steps repeat until one of them removes nothing.
  for (size_t chunk = std::max<size_t>(best.size() / 2, 1);; chunk = std::max<size_t>(chunk / 2, 1)) {
    bool progress = false;
    for (size_t at = 0; at < best.size();) {
      TStream trial = best;
      trial.erase(trial.begin() + static_cast<std::ptrdiff_t>(at),
                  trial.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, trial.size())));
      // An empty stream is taken as passing, so the result keeps at least one step.
      TResult r = trial.empty() ? TResult{} : RunStream(trial, mode);
      if (!r.ok) {
        // The trial may fail earlier than before, which cuts its tail too. at stays where it is,
        // since the steps behind the removed piece have moved up to it.
        trial.resize(r.failedStep + 1);
        best = std::move(trial);
        progress = true;
      } else {
        at += chunk;
      }
    }
    if (chunk == 1 && !progress) break;
  }
  return best;
}

size_t RunSeeds(uint64_t first, uint64_t count, size_t minSteps, size_t maxSteps, TMode mode, std::string& report,
                uint64_t* steps) {
  size_t failures = 0;
  uint64_t run = 0;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    std::mt19937_64 rng(seed);
    // A length between minSteps and maxSteps, both included. When maxSteps is not larger, minSteps
    // is used.
    const size_t n = minSteps + (maxSteps > minSteps ? rng() % (maxSteps - minSteps + 1) : 0);
    const TStream ops = MakeStream(seed, n, mode);
    const TResult r = RunStream(ops, mode);
    // Counts the steps of the first run of each seed, not those spent on shrinking.
    run += r.ok ? n : r.failedStep + 1;
    if (r.ok) continue;
    ++failures;
    const TStream shortest = Shrink(ops, mode);
    std::string trace;
    // Run once more for its trace, as shrinking records none.
    const TResult again = RunStream(shortest, mode, &trace);
    std::ostringstream o;
    o << (mode == TMode::Nested ? "nested" : "flat") << " seed " << seed << ": step " << r.failedStep << " of " << n
      << ": " << r.message << "\n  shrunk to " << shortest.size() << " steps, failing with: " << again.message << "\n"
      << trace;
    report += o.str();
  }
  if (steps) *steps = run;
  return failures;
}

// Ten bytes make one operation: type, level, then four 16-bit arguments with the low byte first,
// so 34 12 in hexadecimal reads as 0x1234. A remainder shorter than ten bytes is ignored: 25 bytes
// give two operations. Any input decodes, because the type is reduced here and the level in Apply.
TStream DecodeStream(const uint8_t* data, size_t size) {
  TStream ops;
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(data[at] | data[at + 1] << 8); };
  for (size_t at = 0; at + 10 <= size; at += 10)
    ops.push_back({static_cast<uint8_t>(data[at] % opTypeCount), data[at + 1], u16(at + 2), u16(at + 4), u16(at + 6),
                   u16(at + 8)});
  return ops;
}

}  // namespace vantle::model
