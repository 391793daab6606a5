// Runs the vantle tool as a user runs it and captures what it printed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantle::test {

// Exit status and output of one run.
struct TToolRun {
  int status = -1;
  std::string out;  // stdout
  std::string err;  // stderr
};

// A scratch directory removed with the object.
class TScratchDir {
 public:
  TScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantle-tool-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TScratchDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Single-quotes an argument for the shell.
inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs VANTLE_TOOL_PATH with the arguments.
inline TToolRun RunTool(const std::vector<std::string>& args) {
  static TScratchDir dir;
  std::string cmd = Quote(VANTLE_TOOL_PATH);
  for (const std::string& a : args) cmd += " " + Quote(a);
  cmd += " >" + Quote(dir / "out") + " 2>" + Quote(dir / "err") + " </dev/null";
  const int raw = std::system(cmd.c_str());
  TToolRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = Slurp(dir / "out");
  r.err = Slurp(dir / "err");
  return r;
}

}  // namespace vantle::test
