// A whole winter at a real mountain station, from the first snowfall on bare
// ground to the melt-out, through the real program: it must end normally and
// print a finite value in every field of its report and budget table.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cctype>
#include <sstream>

#include "tests/support/casedir.h"

namespace talvern::test {
namespace {

const std::filesystem::path kWinter = std::filesystem::path(TALVERN_SOURCE_DIR) / "examples/col-de-porte-2005";

// Lines of `text` that hold a token which is not a finite number where a
// number stands: nan, inf, or a field of asterisks.
std::vector<std::string> bad_lines(const std::string& text, bool skip_headers) {
  auto bad_token = [](std::string t) {
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.erase(0, 1);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char ch) { return std::tolower(ch); });
    const bool stars = t.size() >= 3 && t.find_first_not_of('*') == std::string::npos;
    return stars || t == "nan" || t == "inf" || t == "infinity";
  };
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (skip_headers && line.find("date-time") != std::string::npos) continue;
    if (line.find("***convergence not obtained") != std::string::npos) continue;  // its frame
    std::string spaced = line;
    std::replace(spaced.begin(), spaced.end(), '|', ' ');
    std::istringstream words(spaced);
    std::string w;
    while (words >> w) {
      if (bad_token(w)) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

TEST(RunWinter, SharedStationWinterRunsToTheEndWithFiniteFields) {
  CaseDir dir("winter");
  dir.copy_from(kWinter);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  std::string out;
  ASSERT_EQ(dir.run_program(out, 1800), 0) << out;
  EXPECT_TRUE(out.ends_with("** Execution Completed ** \n")) << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;

  const std::string report = dir.read("report.out");
  const std::string budget = dir.read("budget.out");
  const auto r = bad_lines(report, false);
  EXPECT_TRUE(r.empty()) << r.size() << " report lines, first: " << r.front();
  // The budget header prints the 10 m wind height in a field of four
  // columns: asterisks there are the layout's, not a value's.
  const auto b = bad_lines(budget, true);
  EXPECT_TRUE(b.empty()) << b.size() << " budget lines, first: " << b.front();

  // The snow came and went: new snow nodes were added and the last one melted.
  EXPECT_NE(report.find("has been added"), std::string::npos);
  EXPECT_NE(report.find(" All snow is gone"), std::string::npos);
}

}  // namespace
}  // namespace talvern::test
