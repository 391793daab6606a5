// The vantle tool's packet model: loading a packet file and reading every level through a cursor on
// the change view. See vnToolModel.h for the invariants.
#include "vnToolModel.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace vantle::tool {

namespace {

constexpr size_t kProgressThreshold = size_t(64) << 20;  // files above 64 MiB show a progress bar
constexpr size_t kChunk = size_t(4) << 20;               // read and written in 4 MiB pieces

// A progress bar on stderr, drawn only when stderr is a terminal and the size is large enough;
// it erases itself when done.
class TProgress {
 public:
  // The size is tested first, so the terminal is probed only for large files. A bar that is on has
  // a total above the threshold, so Update cannot divide by zero. verb is kept as a bare pointer
  // and must outlive the bar.
  TProgress(const char* verb, const std::string& path, size_t total)
      : on_(total > kProgressThreshold && isatty(STDERR_FILENO)), verb_(verb), path_(path), total_(total) {}
  // Runs when a read or write throws too, so the bar's line is cleared before the error message is
  // printed.
  ~TProgress() {
    if (on_) std::fprintf(stderr, "\r\033[K");
  }
  void Update(size_t done) {
    if (!on_) return;
    const int percent = static_cast<int>(done * 100 / total_);
    // Redraws only when the whole percentage changes, however many pieces go by.
    if (percent == last_) return;
    last_ = percent;
    constexpr int kWidth = 30;
    // At 50 percent filled is 15: the precision takes 15 marks from the literal, and the empty
    // argument is padded to the other 15 columns. The literal must hold at least kWidth marks.
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%s %s [%.*s%*s] %3d%%", verb_, path_.c_str(), filled,
                 "##############################", kWidth - filled, "", percent);
  }

 private:
  bool on_;
  const char* verb_;
  std::string path_;
  size_t total_;
  int last_ = -1;
};

// A name that fills the whole array has no terminating zero, so the length is bounded by the
// array's size.
std::string FieldName(const DSFLDDesc& d) { return std::string(d.name, strnlen(d.name, sizeof d.name)); }

// Adds the display columns of the field tree at field number no, shown as name; returns the field
// number after the tree. ADT children are PARENT.CHILD, array elements NAME[k].
uint32_t AddColumns(TLevel& level, uint32_t no, const std::string& name) {
  const auto& fields = level.layout.fields;
  const DSFLDDesc& d = fields[no - 1];
  uint32_t next = no + 1;
  if (d.fieldType == dsfADT) {
    // units1 counts direct children only; each call returns the number after its whole subtree, so
    // nested composites are stepped over correctly. An ADT at field 3 with two plain children adds
    // columns 4 and 5 and returns 6. The size test ends the walk when the descriptor announces
    // more children than there are fields.
    for (uint32_t k = 0; k < d.units1 && next <= fields.size(); ++k)
      next = AddColumns(level, next, name + "." + FieldName(fields[next - 1]));
  } else if (d.fieldType == dsfArray) {
    for (uint32_t k = 0; k < d.units1 && next <= fields.size(); ++k)
      next = AddColumns(level, next, name + "[" + std::to_string(k + 1) + "]");
  } else if (d.attributes & fldAttrLink) {
    // Kept out of the columns, but its number is what ReadLevel uses to find each row's master and
    // to tell a nested level from the top one.
    level.linkField = no;
  } else {
    level.columns.push_back(TColumn{no, name, d, -1});
  }
  return next;
}

// Reads the level's structure and rows, and its nested levels.
void ReadLevel(TLevel& level, TRowContent content) {
  level.layout = level.ds.layout();
  const auto& fields = level.layout.fields;
  for (uint32_t no = 1; no <= fields.size();) no = AddColumns(level, no, FieldName(fields[no - 1]));
  for (TColumn& c : level.columns) {
    if (c.desc.fieldType != dsfNested) continue;
    auto child = std::make_unique<TLevel>(level.ds.nested(c.fieldNo));
    child->name = c.name;
    child->path = level.linkField ? level.path + "." + c.name : c.name;  // the top level has no link field
    ReadLevel(*child, content);
    // The index is taken before the push, so it is the position the child is about to get.
    c.child = static_cast<int>(level.children.size());
    level.children.push_back(std::move(child));
  }
  Cursor cur(level.ds);
  cur.select_index("CHANGEINDEX");
  for (const Record& r : cur) {
    TRow row;
    row.id = r.id();
    row.status = r.status();
    // A null link value is stored as master 0.
    if (level.linkField) row.master = r.get<uint32_t>(level.linkField).value_or(0);
    // With States, values and unassigned stay empty, so such rows must not be passed to code that
    // indexes them by column, as JsonRow and CellText do.
    if (content == TRowContent::Values) {
      row.values.reserve(level.columns.size());
      for (const TColumn& c : level.columns) {
        row.values.push_back(r.text(c.fieldNo));
        row.unassigned.push_back(!row.values.back() && r.null_state(c.fieldNo) == nullBlank);
      }
    }
    // Must come before the row is pushed, since the current size is the index the row will have.
    // Indexes stay right while rows grows; pointers would not.
    if (level.linkField) level.byMaster[row.master].push_back(level.rows.size());
    level.rows.push_back(std::move(row));
  }
}

}  // namespace

// The pointers lead into rows, so they hold only while the level lives and its rows are not
// changed. An ID without details gives an empty list.
std::vector<const TRow*> TLevel::DetailsOf(uint32_t masterId) const {
  std::vector<const TRow*> out;
  auto it = byMaster.find(masterId);
  if (it != byMaster.end())
    for (size_t i : it->second) out.push_back(&rows[i]);
  return out;
}

size_t TLevel::LiveRows() const {
  size_t n = 0;
  for (const TRow& r : rows) n += !IsDeleted(r.status);
  return n;
}

// Needs top to be set, as LoadPacketBytes does. A plain name can match at more than one place:
// PARTS inside the first nested level is found before a PARTS that is a later child of the top
// level. The full path tells them apart, and case matters.
const TLevel* TPacket::Find(const std::string& nameOrPath) const {
  std::vector<const TLevel*> stack{top.get()};
  while (!stack.empty()) {
    const TLevel* l = stack.back();
    stack.pop_back();
    if (l->path == nameOrPath || l->name == nameOrPath) return l;
    // Pushed in reverse, so that the first child is popped first and its whole subtree is searched
    // before its siblings.
    for (auto it = l->children.rbegin(); it != l->children.rend(); ++it) stack.push_back(it->get());
  }
  return nullptr;
}

bool IsDeleted(uint8_t status) { return (status & dsRecDeleted) != 0; }

// The order of the tests decides when several bits are set: a modified and deleted record reads
// "deleted", an inserted and modified one "inserted".
std::string StateName(uint8_t status) {
  const bool deleted = status & dsRecDeleted, inserted = status & dsRecNew;
  if (deleted && inserted) return "inserted+deleted";
  if (deleted) return "deleted";
  if (inserted) return "inserted";
  if (status & dsRecModified) return "modified";
  return "unchanged";
}

std::string TypeName(uint32_t t) {
  switch (t) {
    case dsfString: return "string";
    case dsfDate: return "date";
    case dsfBlob: return "blob";
    case dsfBoolean: return "boolean";
    case dsfInt16: return "i2";
    case dsfInt32: return "i4";
    case dsfFloat: return "r8";
    case dsfBcd: return "bcd";
    case dsfBytes: return "bytes";
    case dsfTime: return "time";
    case dsfDateTime: return "datetime";
    case dsfUInt16: return "ui2";
    case dsfUInt32: return "ui4";
    case dsfVarBytes: return "varbytes";
    case dsfInt64: return "i8";
    case dsfUInt64: return "ui8";
    case dsfADT: return "adt";
    case dsfArray: return "array";
    case dsfNested: return "nested";
    case dsfFmtBcd: return "fmtbcd";
    case dsfWideString: return "string.uni";
    default: return "type " + std::to_string(t);
  }
}

std::string SubTypeName(uint32_t s) {
  switch (s) {
    case 0: return "";
    case fldstMoney: return "Money";
    case fldstMemo: return "Text";
    case fldstBinary: return "Binary";
    case fldstFmtMemo: return "Formatted";
    case fldstOleObj: return "Ole";
    case fldstGraphic: return "Graphics";
    case fldstDbSOle: return "dBASEOle";
    case fldstTypedBinary: return "TypedBinary";
    case fldstAutoInc: return "Autoinc";
    case fldstFixed: return "FixedChar";
    case fldstHMemo: return "HMemo";
    case fldstADTNestedTable: return "ADTNestedTable";
    case fldstHBinary: return "HBinary";
    case fldstGuid: return "Guid";
    case fldstReference: return "Reference";
    default: return std::to_string(s);
  }
}

Bytes ReadWithProgress(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw Error(codes::fileError, "cannot open " + path);
  const std::streamoff size = in.tellg();
  // Opening at the end makes tellg the file's size; it returns -1 on failure, which must be caught
  // before the cast to size_t.
  if (size < 0) throw Error(codes::fileError, "cannot read " + path);
  in.seekg(0);
  Bytes out(static_cast<size_t>(size));
  TProgress progress("reading", path, out.size());
  for (size_t done = 0; done < out.size();) {
    // The last piece is whatever remains: 10 MiB is read as 4, 4 and 2. An empty file skips the
    // loop and gives empty bytes.
    const size_t n = std::min(kChunk, out.size() - done);
    // A short read sets the stream's fail state, so a file that shrank after it was measured is an
    // error rather than a buffer with a zero tail.
    if (!in.read(reinterpret_cast<char*>(out.data() + done), static_cast<std::streamsize>(n)))
      throw Error(codes::fileError, "cannot read " + path);
    done += n;
    progress.Update(done);
  }
  return out;
}

void WriteWithProgress(const std::string& path, const Bytes& bytes) { WriteWithProgress(path, bytes.data(), bytes.size()); }

void WriteWithProgress(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw Error(codes::fileError, "cannot create " + path);
  TProgress progress("writing", path, size);
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(kChunk, size - done);
    if (!out.write(reinterpret_cast<const char*>(data + done), static_cast<std::streamsize>(n)))
      throw Error(codes::fileError, "cannot write " + path);
    done += n;
    progress.Update(done);
  }
  // Closing flushes what is still buffered, so a full disk may show only here. The destructor
  // would close the file as well, but without reporting the failure.
  out.close();
  if (!out) throw Error(codes::fileError, "cannot write " + path);
}

TPacket LoadPacketBytes(const Library& lib, const Bytes& bytes, TRowContent content) {
  TPacket p;
  const std::optional<Format> format = DetectFormat(bytes.data(), bytes.size());
  // When no format is recognised, Binary is only a placeholder; whether the packet is acceptable
  // is decided by the load below.
  p.format = format.value_or(Format::Binary);
  Dataset ds = lib.dataset();
  ds.load(bytes);  // the engine judges the packet, the signature included
  p.top = std::make_unique<TLevel>(ds);
  p.top->name = p.top->path = "top";
  ReadLevel(*p.top, content);
  return p;
}

Dataset LoadDataset(const Library& lib, const std::string& path) {
  Dataset ds = lib.dataset();
  try {
    ds.load(ReadWithProgress(path));
  } catch (const Error& e) {
    // Keeps the code and puts the path in front; the validate command prints this message as it is
    // and relies on it to name the file.
    throw Error(e.code(), path + ": " + e.what());
  }
  return ds;
}

Format OutputFormat(const std::string& out, const std::string& to) {
  if (!to.empty()) return to == "xml" ? Format::Xml : Format::Binary;
  // Only the last four characters count: "A.XML" gives XML, while "a.xml.bak" and names shorter
  // than four give binary.
  std::string suffix = out.size() >= 4 ? out.substr(out.size() - 4) : "";
  std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
  return suffix == ".xml" ? Format::Xml : Format::Binary;
}

void SavePacket(Dataset& ds, const std::string& path, Format format) {
  Bytes packet;
  try {
    // The packet is built in full before the output is opened, because opening truncates: a failed
    // save leaves an existing file as it was.
    packet = ds.save(format);
  } catch (const Error& e) {
    throw Error(e.code(), path + ": " + e.what());
  }
  // Stands outside the try, since its own messages already name the path.
  WriteWithProgress(path, packet);
}

TPacket LoadPacket(const Library& lib, const std::string& path, TRowContent content) {
  try {
    return LoadPacketBytes(lib, ReadWithProgress(path), content);
  } catch (const Error& e) {
    throw Error(e.code(), path + ": " + e.what());
  }
}

}  // namespace vantle::tool
