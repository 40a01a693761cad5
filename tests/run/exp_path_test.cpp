// The instruction sets of the model's batched exp and per-node kernels,
// through the real program: the generic path (the library's exp, the plain
// loops) and each vector path give
// the same output bytes (snow with compaction, vapour flow and
// percolation), and a set that is not available is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/casedir.h"

namespace talvern::test {
namespace {

const std::filesystem::path kSmall = std::filesystem::path(TALVERN_SOURCE_DIR) / "examples/small";

struct Outputs {
  int status = -1;
  std::string console, report, budget, outflow;
};

// Runs the bundled example with TALVERN_ISA set to `path` ("" for the choice
// the program makes itself).
Outputs run_with(const std::string& path) {
  CaseDir dir("isa-" + (path.empty() ? std::string("auto") : path));
  dir.copy_from(kSmall);
  if (path.empty())
    ::unsetenv("TALVERN_ISA");
  else
    ::setenv("TALVERN_ISA", path.c_str(), 1);
  Outputs o;
  o.status = dir.run_program(o.console);
  ::unsetenv("TALVERN_ISA");
  if (o.status == 0) {
    o.report = dir.read("report.out");
    o.budget = dir.read("budget.out");
    o.outflow = dir.read("outflow.out");
  }
  return o;
}

TEST(RunExpPath, EveryPathGivesTheSameBytes) {
  const Outputs ref = run_with("generic");
  ASSERT_EQ(ref.status, 0) << ref.console;
  ASSERT_GT(ref.outflow.size(), 1000u);  // water flowed through the snow
  for (const char* path : {"", "avx2", "avx512"}) {
    const Outputs o = run_with(path);
    if (o.status == 2 && o.console.find("TALVERN_ISA=") != std::string::npos) continue;  // not here
    ASSERT_EQ(o.status, 0) << path << ": " << o.console;
    EXPECT_EQ(o.console, ref.console) << path;
    EXPECT_TRUE(o.report == ref.report) << path << ": report.out differs";
    EXPECT_TRUE(o.budget == ref.budget) << path << ": budget.out differs";
    EXPECT_TRUE(o.outflow == ref.outflow) << path << ": outflow.out differs";
  }
}

TEST(RunExpPath, UnknownPathIsRefused) {
  const Outputs o = run_with("sse9");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.console,
            "talvern: TALVERN_ISA=sse9: expected generic, avx2 or avx512, one this processor "
            "has\n");
}

}  // namespace
}  // namespace talvern::test
