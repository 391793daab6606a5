// Example host program: a round trip through the engine's interfaces only. It loads the engine
// with dlopen, gets the class objects through DllGetClassObject, defines a dataset, inserts,
// modifies and deletes records through a cursor, walks them in the order of an index, undoes a
// change and prints what it sees at each step. It links nothing of the project but
// libvnplatform.so.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "vantle/vantle.hpp"  // the interfaces, and the names of result codes (codes::)

using namespace vantle;

namespace {

DllGetClassObjectFn gGetClassObject = nullptr;

// Creates an object of the class and returns the requested interface, or null.
template <class I>
I* Create(const GUID& clsid, const GUID& iid, const char* what) {
  IClassFactory* factory = nullptr;
  int32_t hr = gGetClassObject(&clsid, &IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (hr != S_OK) {
    std::printf("DllGetClassObject(%s) failed: 0x%08X\n", what, static_cast<unsigned>(hr));
    return nullptr;
  }
  I* obj = nullptr;
  hr = factory->CreateInstance(nullptr, &iid, reinterpret_cast<void**>(&obj));
  factory->Release();
  if (hr != S_OK) std::printf("creating the %s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
  return obj;
}

// Field numbers of the demo's dataset.
constexpr uint32_t fId = 1, fName = 2, fAmount = 3;

DSFLDDesc Field(const char* name, uint32_t type, uint32_t units1, uint32_t subType, uint32_t attributes) {
  DSFLDDesc d{};
  std::strncpy(d.name, name, sizeof d.name - 1);
  d.fieldType = type;
  d.units1 = units1;
  d.subType = subType;
  d.attributes = attributes;
  return d;
}

// The host's view of the engine: one dataset, one cursor, one edit buffer, and the last code.
struct THost {
  IDSBase* ds = nullptr;      // the dataset
  IDSCursor* cur = nullptr;   // the cursor the host edits through
  std::vector<uint8_t> rec;   // the edit buffer, record size bytes
  bool ok = true;             // every call so far returned the expected code

  // Reports a call whose code is not the expected one.
  uint32_t Expect(uint32_t code, uint32_t expected, const char* what) {
    if (code != expected) {
      char text[256] = {};
      ds->GetErrorText(code, text);
      std::printf("  %s -> 0x%04X \"%s\" (expected 0x%04X)\n", what, code, text, expected);
      ok = false;
    }
    return code;
  }

  // Prepares a record, writes NAME and AMOUNT (ID is left to auto-increment) and inserts it.
  uint32_t Insert(const char* name, double amount, uint32_t expected = codes::ok) {
    Expect(cur->PrepareRecord(rec.data()), codes::ok, "PrepareRecord");
    Expect(cur->WriteField(rec.data(), fName, name), codes::ok, "WriteField NAME");
    Expect(cur->WriteField(rec.data(), fAmount, &amount), codes::ok, "WriteField AMOUNT");
    return Expect(cur->AddRecord(rec.data()), expected, "AddRecord");
  }

  // Prints the current record as one line.
  void PrintCurrent(const char* prefix) {
    std::vector<uint8_t> r(rec.size());
    if (cur->ReadCurrentRecord(r.data()) != codes::ok) return;
    int32_t id = 0;
    char name[32] = {};
    double amount = 0;
    uint32_t blank = 0;
    uint8_t state = 0;
    cur->ReadField(r.data(), fId, &id, &blank);
    cur->ReadField(r.data(), fName, name, &blank);
    cur->ReadField(r.data(), fAmount, &amount, &blank);
    cur->GetRecordState(&state);
    std::printf("%s ID %-3d NAME %-10s AMOUNT %8.2f  state 0x%02X\n", prefix, id, name, amount, state);
  }

  // Prints every record in the cursor's current order.
  void Walk(const char* title) {
    int32_t count = 0;
    cur->CountRecords(&count);
    std::printf("%s (%d records):\n", title, count);
    cur->MoveToStart();
    while (cur->MoveBy(1) == codes::ok) PrintCurrent("   ");
  }

  // Moves to the record whose NAME is name, through the index on NAME.
  bool SeekName(const char* name) {
    std::vector<uint8_t> key(rec.size());
    cur->PrepareRecord(key.data());
    cur->WriteField(key.data(), fName, name);
    return Expect(cur->SeekKey(0, 1, 0, key.data()), codes::ok, "SeekKey") == codes::ok;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* lib = argc > 1 ? argv[1] : "libvantle.so";
  void* handle = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::printf("cannot load %s: %s\n", lib, dlerror());
    return 1;
  }
  gGetClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  if (!gGetClassObject) {
    std::printf("%s exports no DllGetClassObject\n", lib);
    return 1;
  }
  THost h;
  h.ds = Create<IDSBase>(CLSID_DSBase_3, IID_IDSBase, "dataset");
  h.cur = Create<IDSCursor>(CLSID_DSCursor_3, IID_IDSCursor, "cursor");
  if (!h.ds || !h.cur) return 1;

  // ID auto-increments, NAME is required, AMOUNT is a float.
  DSFLDDesc fields[3] = {Field("ID", dsfInt32, 0, fldstAutoInc, 0), Field("NAME", dsfString, 10, 0, fldAttrRequired),
                         Field("AMOUNT", dsfFloat, 0, 0, 0)};
  h.Expect(h.ds->DefineDataSet(3, fields, "ACCOUNTS"), codes::ok, "DefineDataSet");
  DSIDXDesc byName{};
  std::strncpy(byName.name, "BYNAME", sizeof byName.name - 1);
  byName.fieldCount = 1;
  byName.fields[0] = fName;
  byName.unique = 1;
  h.Expect(h.ds->AddIndex(&byName), codes::ok, "AddIndex BYNAME");
  DSProps props{};
  h.Expect(h.ds->GetDataSetProps(&props), codes::ok, "GetDataSetProps");
  std::printf("dataset %s: %u fields, record size %u, %u indexes\n", props.name, props.fieldCount,
              props.recordSize, props.indexCount);
  h.rec.assign(props.recordSize, 0);
  h.Expect(h.cur->AttachDataSet(h.ds), codes::ok, "AttachDataSet");

  std::printf("insert four records:\n");
  const char* names[] = {"walnut", "cedar", "maple", "birch"};
  const double amounts[] = {120.5, 75.0, 310.25, 42.0};
  for (int i = 0; i < 4; ++i) {
    h.Insert(names[i], amounts[i]);
    h.PrintCurrent("  +");
  }
  std::printf("insert a duplicate name -> 0x%04X (key violation)\n", h.Insert("cedar", 1.0, codes::keyViolation));
  h.Expect(h.cur->PrepareRecord(h.rec.data()), codes::ok, "PrepareRecord");
  std::printf("insert without a name   -> 0x%04X (field value required)\n",
              h.Expect(h.cur->AddRecord(h.rec.data()), codes::fieldRequired, "AddRecord without NAME"));
  h.Walk("in insertion order");
  h.Expect(h.ds->MergeChanges(), codes::ok, "MergeChanges");
  std::printf("merged the inserts: the records are now unchanged (state 0x00)\n");

  h.Expect(h.cur->SelectIndex("BYNAME"), codes::ok, "SelectIndex BYNAME");
  h.Walk("in the order of BYNAME");

  if (h.SeekName("maple")) {
    h.Expect(h.cur->ReadCurrentRecord(h.rec.data()), codes::ok, "ReadCurrentRecord");
    double amount = 999.99;
    h.Expect(h.cur->WriteField(h.rec.data(), fAmount, &amount), codes::ok, "WriteField AMOUNT");
    h.Expect(h.cur->WriteField(h.rec.data(), fName, "aspen"), codes::ok, "WriteField NAME");
    h.Expect(h.cur->UpdateCurrent(h.rec.data()), codes::ok, "UpdateCurrent");
    h.PrintCurrent("modified maple ->");
  }
  if (h.SeekName("walnut")) {
    h.PrintCurrent("delete");
    h.Expect(h.cur->RemoveCurrent(), codes::ok, "RemoveCurrent");
  }
  h.Walk("after the modify and the delete, in the order of BYNAME");

  h.Expect(h.cur->UndoNewestChange(1), codes::ok, "UndoNewestChange");
  h.PrintCurrent("undo the delete, the cursor follows:");
  h.Walk("after the undo");

  int32_t changed = 0;
  h.Expect(h.ds->GetProperty(dspChangedRecordCount, &changed), codes::ok, "GetProperty");
  std::printf("records with logged changes: %d\n", changed);

  uint32_t c = h.cur->Release(), d = h.ds->Release();
  std::printf("released cursor -> %u, dataset -> %u\n", c, d);
  dlclose(handle);
  std::printf(h.ok ? "round trip complete\n" : "round trip finished with unexpected codes\n");
  return h.ok ? 0 : 1;
}
