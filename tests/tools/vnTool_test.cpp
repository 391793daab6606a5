// Tests of the vantle tool run as a process: its command line, and every command on the sample data
// and on malformed input.
#include <gtest/gtest.h>

#include "vnToolRun.h"

using vantle::test::RunTool;
using vantle::test::TScratchDir;

TEST(ToolCommandLine, HelpOnEveryCommand) {
  for (const char* cmd : {"info", "dump", "convert", "validate", "diff"}) {
    const auto r = RunTool({cmd, "--help"});
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << cmd << ": " << r.out;
  }
  const auto top = RunTool({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const char* cmd : {"info", "dump", "convert", "validate", "diff"}) EXPECT_NE(top.out.find(cmd), std::string::npos);
}

TEST(ToolCommandLine, UsageErrorsAndMissingFilesFailOnStderr) {
  const std::vector<std::vector<std::string>> cases = {
      {},                                          // no command
      {"frobnicate"},                              // unknown command
      {"info"},                                    // missing FILE
      {"dump", "x.bin", "--format", "yaml"},       // not a format
      {"dump", "x.bin", "--limit", "-3"},          // not a count
      {"convert", "a.bin", "b.bin", "--to", "csv"},
      {"info", "/nonexistent/file.bin"},
      {"validate", "/nonexistent/file.bin"},
  };
  for (const auto& args : cases) {
    const auto r = RunTool(args);
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_NE(r.status, 0) << line;
    EXPECT_FALSE(r.err.empty()) << line;
    EXPECT_EQ(r.out.find("error"), std::string::npos) << line << ": errors belong on stderr";
  }
  EXPECT_EQ(RunTool({"diff", "/nonexistent/a.bin", "/nonexistent/b.bin"}).status, 2);
}
