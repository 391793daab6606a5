// vantle diff A B: the rows added, removed and changed between two packets' top levels. Rows are
// matched by the primary key (the PRIMARY_KEY index a packet's key parameter creates) when A has
// one, else by position. Deleted rows do not count; a nested field compares its detail rows as a
// whole. Columns are matched by name. Exit status 0 when the packets hold the same rows, 1 when
// they differ, 2 on failure.
#include <fmt/core.h>

#include <map>
#include <nlohmann/json.hpp>

#include "vnToolCommands.h"
#include "vnToolModel.h"
#include "vnToolOutput.h"

namespace vantle::tool {

namespace {

// Detail rows as their values only: record IDs and states differ between packets of the same rows.
void KeepValuesOnly(nlohmann::ordered_json& details) {
  for (auto& d : details) {
    nlohmann::ordered_json values = std::move(d["values"]);
    for (auto& [name, v] : values.items())
      if (v.is_array()) KeepValuesOnly(v);
    d = std::move(values);
  }
}

// A row's values in a form that compares and prints on one line: nested columns as the JSON text
// of their detail rows' values, control characters escaped.
std::vector<std::string> Comparable(const TLevel& l, const TRow& r) {
  std::vector<std::string> out;
  const nlohmann::ordered_json j = JsonRow(l, r, false);
  for (size_t i = 0; i < l.columns.size(); ++i) {
    const TColumn& c = l.columns[i];
    if (!r.values[i]) out.push_back("NULL");
    else if (c.child >= 0) {
      nlohmann::ordered_json details = j["values"][c.name];
      KeepValuesOnly(details);
      out.push_back(details.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } else {
      out.push_back(EscapeControls(*r.values[i]));
    }
  }
  return out;
}

std::vector<const TRow*> Live(const TLevel& l) {
  std::vector<const TRow*> out;
  for (const TRow& r : l.rows)
    if (!IsDeleted(r.status)) out.push_back(&r);
  return out;
}

int Diff(const TPacket& a, const TPacket& b) {
  const TLevel &la = *a.top, &lb = *b.top;
  int differences = 0;
  // Columns by name: those of A in order, and where B has each.
  std::vector<std::pair<size_t, size_t>> common;
  for (size_t i = 0; i < la.columns.size(); ++i) {
    size_t j = 0;
    while (j < lb.columns.size() && lb.columns[j].name != la.columns[i].name) ++j;
    if (j < lb.columns.size()) {
      common.emplace_back(i, j);
    } else {
      fmt::print("column {} only in A\n", la.columns[i].name);
      ++differences;
    }
  }
  for (const TColumn& c : lb.columns) {
    bool inA = false;
    for (const TColumn& x : la.columns) inA |= x.name == c.name;
    if (!inA) {
      fmt::print("column {} only in B\n", c.name);
      ++differences;
    }
  }
  // The key: the columns of A's PRIMARY_KEY index that both sides have.
  std::vector<std::pair<size_t, size_t>> key;
  for (const IndexInfo& idx : la.ds.indexes()) {
    if (idx.name != "PRIMARY_KEY") continue;
    for (uint32_t f : idx.fields)
      for (auto [i, j] : common)
        if (la.columns[i].fieldNo == f) key.emplace_back(i, j);
  }
  const std::vector<const TRow*> ra = Live(la), rb = Live(lb);
  const std::vector<std::vector<std::string>> va = [&] {
    std::vector<std::vector<std::string>> v;
    for (const TRow* r : ra) v.push_back(Comparable(la, *r));
    return v;
  }();
  const std::vector<std::vector<std::string>> vb = [&] {
    std::vector<std::vector<std::string>> v;
    for (const TRow* r : rb) v.push_back(Comparable(lb, *r));
    return v;
  }();
  auto keyOf = [&](const std::vector<std::string>& v, bool sideA) {
    std::string k;
    for (auto [i, j] : key) k += (k.empty() ? "" : ", ") + (sideA ? la.columns[i].name : lb.columns[j].name) + "=" + v[sideA ? i : j];
    return k;
  };
  auto rowText = [&](const TLevel& l, const std::vector<std::string>& v) {
    std::string s;
    for (size_t i = 0; i < l.columns.size(); ++i) s += (i ? " " : "") + l.columns[i].name + "=" + v[i];
    return s;
  };
  // Pairs of matched rows (index in A, index in B); unmatched rows are removed or added.
  std::vector<std::pair<size_t, size_t>> pairs;
  std::vector<bool> matchedB(rb.size());
  std::vector<bool> matchedA(ra.size());
  if (!key.empty()) {
    std::multimap<std::string, size_t> byKey;
    for (size_t j = 0; j < vb.size(); ++j) byKey.emplace(keyOf(vb[j], false), j);
    for (size_t i = 0; i < va.size(); ++i) {
      auto it = byKey.find(keyOf(va[i], true));
      if (it == byKey.end()) continue;
      pairs.emplace_back(i, it->second);
      matchedA[i] = matchedB[it->second] = true;
      byKey.erase(it);
    }
  } else {
    for (size_t i = 0; i < std::min(va.size(), vb.size()); ++i) {
      pairs.emplace_back(i, i);
      matchedA[i] = matchedB[i] = true;
    }
  }
  auto label = [&](size_t index, const std::vector<std::string>& v, bool sideA) {
    return key.empty() ? fmt::format("row {}", index + 1) : keyOf(v, sideA);
  };
  for (size_t i = 0; i < ra.size(); ++i)
    if (!matchedA[i]) {
      fmt::print("- {}: {}\n", label(i, va[i], true), rowText(la, va[i]));
      ++differences;
    }
  for (size_t j = 0; j < rb.size(); ++j)
    if (!matchedB[j]) {
      fmt::print("+ {}: {}\n", label(j, vb[j], false), rowText(lb, vb[j]));
      ++differences;
    }
  for (auto [i, j] : pairs) {
    std::string changes;
    for (auto [ca, cb] : common)
      if (va[i][ca] != vb[j][cb]) changes += fmt::format(" {}: {} -> {}", la.columns[ca].name, va[i][ca], vb[j][cb]);
    if (!changes.empty()) {
      fmt::print("~ {}:{}\n", label(i, va[i], true), changes);
      ++differences;
    }
  }
  return differences ? 1 : 0;
}

}  // namespace

void AddDiffCommand(CLI::App& app, const Library& lib, int* status) {
  auto* cmd = app.add_subcommand("diff", "Show the rows added, removed and changed from packet A to packet B "
                                          "(exit 0: same rows, 1: different, 2: failure)");
  auto a = std::make_shared<std::string>(), b = std::make_shared<std::string>();
  cmd->add_option("A", *a, "The first packet")->required();
  cmd->add_option("B", *b, "The second packet")->required();
  cmd->callback([=, &lib] { *status = Diff(LoadPacket(lib, *a), LoadPacket(lib, *b)); });
}

}  // namespace vantle::tool
