// A PostgreSQL server of the test's own: initdb in a temporary folder, a server on a Unix socket
// in that folder (no TCP), stopped and removed at the end. As root the server runs as the
// unprivileged user nobody (PostgreSQL refuses to run as root). Every command runs under timeout,
// so a server that does not come up cannot hang the suite. Available() is false, with the reason
// in Why(), when the server binaries are missing or the server does not start.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vantle::test {

class TPgServer {
 public:
  TPgServer() {
    const std::string bin = VANTLE_PG_BIN;
    if (bin.empty() || !std::filesystem::exists(bin + "/initdb") || !std::filesystem::exists(bin + "/pg_ctl")) {
      why_ = "PostgreSQL server binaries not found (install Debian's postgresql package)";
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantle-pg-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      why_ = "cannot create a temporary folder";
      return;
    }
    dir_ = tmpl;
    std::string as;  // the command prefix that runs as the server's user
    user_ = "postgres";
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (!nobody || chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        why_ = "running as root and cannot hand the server's folder to user nobody";
        return;
      }
      as = "runuser -u nobody -- ";
      user_ = "nobody";
    } else if (const passwd* me = getpwuid(geteuid())) {
      user_ = me->pw_name;
    }
    port_ = 20000 + static_cast<int>(getpid() % 20000);
    const std::string data = dir_ + "/data";
    const std::string log = dir_ + "/log";
    run_ = as;
    pgctl_ = bin + "/pg_ctl";
    if (Sh(as + "timeout 120 " + bin + "/initdb -D " + data + " -U " + user_ + " --auth=trust -E UTF8 --no-sync >" +
           log + ".initdb 2>&1") != 0) {
      why_ = "initdb failed: " + Slurp(log + ".initdb");
      return;
    }
    const std::string opts = "-k " + dir_ + " -p " + std::to_string(port_) + " -c listen_addresses='' -F";
    if (Sh(as + "timeout 60 " + pgctl_ + " -D " + data + " -o \"" + opts + "\" -l " + log + " -w -t 30 start >/dev/null 2>&1") != 0) {
      why_ = "the server did not start: " + Slurp(log);
      return;
    }
    started_ = true;
  }
  ~TPgServer() {
    if (started_) Sh(run_ + "timeout 60 " + pgctl_ + " -D " + dir_ + "/data -m immediate -w -t 30 stop >/dev/null 2>&1");
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  TPgServer(const TPgServer&) = delete;
  TPgServer& operator=(const TPgServer&) = delete;

  bool Available() const { return started_; }
  const std::string& Why() const { return why_; }
  // A connection URL to database db of the server.
  std::string Url(const std::string& db = "postgres") const {
    std::string host;
    for (char c : dir_) host += c == '/' ? std::string("%2F") : std::string(1, c);
    return "postgresql:///" + db + "?host=" + host + "&port=" + std::to_string(port_) + "&user=" + user_ +
           "&connect_timeout=10";
  }

 private:
  static int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_, user_, run_, pgctl_, why_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace vantle::test
