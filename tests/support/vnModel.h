// Test support: the model-based stream test. A stream is a list of operations a host could send
// (edits, undo, revert, savepoints and rollback, merge, logging on and off, moves, bookmarks, key
// search, ranges, index selection and dropping, the change view and its mask, copied cursors and
// cursors opened and closed mid-stream), generated from a seed. It runs against the engine,
// driven through IDSBase and IDSCursor, and against a small model of the same records: the record
// list with every version and its state, the change log with the markers of detail entries, and
// each cursor's order, range, mask and position. After every step the record lists, savepoints,
// views and positions of both must agree. A failing stream is shrunk to a shortest form that
// still fails (chunks of operations removed while the failure persists).
//
// Two modes: flat (one level: K int32, U int32 with an index on K and a unique one on U) and
// nested (the master with K, U, a blob and a nested detail level of K, a blob and the link field;
// edits on both levels, details moved between masters, cascade deletes, undo, revert, rollback
// and merge on either level).
//
// Costs: a step is O(n log n + c n) for n records and c cursors (the comparison reads every view).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantle::model {

enum class TMode : uint8_t { Flat, Nested };

// One operation of a stream; its arguments are resolved against the state when it runs (a
// cursor number modulo the cursors open, a savepoint modulo those taken), so that a stream with
// operations removed still runs.
struct TOp {
  uint8_t type;     // TOpType (vnModel.cpp)
  uint8_t level;    // 0 master, 1 detail (nested mode)
  uint32_t a, b, c, d;  // arguments, by type
};
using TStream = std::vector<TOp>;

// The outcome of one stream.
struct TResult {
  bool ok = true;        // every step agreed
  size_t failedStep = 0; // the step where the engine and the model first differed
  std::string message;   // what differed
};

// A stream of steps operations from seed.
TStream MakeStream(uint64_t seed, size_t steps, TMode mode);

// Runs a stream on a fresh dataset and model; stops at the first difference. With trace, appends
// each operation as it resolved and the model's views and positions after it.
TResult RunStream(const TStream& ops, TMode mode, std::string* trace = nullptr);

// A stream decoded from arbitrary bytes (the fuzz target's input), 10 bytes an operation: the
// type (taken modulo the number of types), the level, then a, b, c, d as 16-bit little-endian
// numbers. A short tail is dropped.
TStream DecodeStream(const uint8_t* data, size_t size);

// The shortest stream found that still fails (ops fails to begin with).
TStream Shrink(const TStream& ops, TMode mode);

// Runs count streams from seeds first, first + 1, ...; stream s has between minSteps and
// maxSteps steps (drawn from its seed). Returns the number of failing streams; report receives,
// for each failure, the seed, the step, the message and the trace of the shrunk stream (each
// operation as it resolved, the model's views, positions and log after it); steps (when given)
// receives the number of steps run.
size_t RunSeeds(uint64_t first, uint64_t count, size_t minSteps, size_t maxSteps, TMode mode, std::string& report,
                uint64_t* steps = nullptr);

}  // namespace vantle::model
