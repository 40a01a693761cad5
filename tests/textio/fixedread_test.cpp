/*
 * Checks reading of numbers from a column range of a line, given by a 1-based first column and a
 * width. Two tables pair fields with the value and success flag expected: a malformed field gives
 * zero and a false flag, while a blank or absent one gives zero and succeeds. The last test writes
 * a line with fmt and reads it back by columns.
 */
#include <gtest/gtest.h>

#include <string>

#include "textio/fixedread.h"
#include "textio/fixedwrite.h"

using talvern::fixed_int;
using talvern::fixed_real;

TEST(TextioFixedRead, RealFields) {
  struct Case {
    const char* line;
    // d places the implied point only when the field has none: with d = 1, "   -5" gives -0.5 but
    // " -5.0" stays -5.0.
    int col, w, d;
    double value;
    bool ok;
  };
  const Case cases[] = {
      {"  123", 1, 5, 1, 12.3, true},      // implied decimal
      {" 12.3", 1, 5, 1, 12.3, true},
      {"   -5", 1, 5, 1, -0.5, true},
      {" -5.0", 1, 5, 1, -5.0, true},
      {"1 2 3", 1, 5, 1, 12.3, true},      // blanks ignored
      {"     ", 1, 5, 1, 0.0, true},       // empty field
      {"abc", 10, 5, 1, 0.0, true},        // past the line end
      {"   12", 4, 5, 1, 1.2, true},       // partly past the line end
      {"xx268.2yy", 3, 5, 1, 268.2, true},
      {"1.5E2", 1, 5, 1, 150.0, true},
      {"15E1 ", 1, 5, 1, 15.0, true},      // implied decimal before the exponent
      {"1.5D-3", 1, 6, 1, 0.0015, true},
      {"1.5-3", 1, 5, 1, 0.0015, true},
      {"+999.9", 1, 6, 1, 999.9, true},
      {"12a", 1, 3, 1, 0.0, false},
      {"--5", 1, 3, 1, 0.0, false},
      {".", 1, 1, 1, 0.0, false},
      {"-", 1, 1, 1, 0.0, false},
      {"1.2.3", 1, 5, 1, 0.0, false},
      {"1E", 1, 2, 1, 0.0, false},
  };
  for (const Case& c : cases) {
    // Starts opposite to the expected flag, so a reader that never sets it fails the case.
    bool ok = !c.ok;
    double v = fixed_real(c.line, c.col, c.w, c.d, ok);
    EXPECT_EQ(ok, c.ok) << '"' << c.line << '"';
    EXPECT_EQ(v, c.value) << '"' << c.line << '"';
  }
}

TEST(TextioFixedRead, IntegerFields) {
  struct Case {
    const char* line;
    int col, w;
    int value;
    bool ok;
  };
  const Case cases[] = {
      {"  12", 1, 4, 12, true}, {" 1 2", 1, 4, 12, true}, {"", 1, 3, 0, true},
      {"  -7", 1, 4, -7, true}, {"1.5", 1, 3, 0, false}, {"x1", 1, 2, 0, false},
      {"99999999999", 1, 11, 0, false}, {"ab45cd", 3, 2, 45, true},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    int v = fixed_int(c.line, c.col, c.w, ok);
    EXPECT_EQ(ok, c.ok) << '"' << c.line << '"';
    EXPECT_EQ(v, c.value) << '"' << c.line << '"';
  }
}

TEST(TextioFixedRead, MeasuredTemperatureLineRoundTrip) {
  // A line laid out as (3X,I2,1X,I2,4X,F5.1,43X,F6.1,F6.1), read back by columns.
  std::string line = talvern::fmt("(3X,I2,1X,I2,4X,F5.1,43X,F6.1,F6.1)", {45, 13, -5.2, 268.2, 999.9});
  // Drops the line end added by fmt, leaving 3+2+1+2+4+5+43+6+6 = 72 columns.
  line.pop_back();
  ASSERT_EQ(line.size(), 72u);
  bool ok1, ok2, ok3, ok4, ok5;
  EXPECT_EQ(fixed_int(line, 4, 2, ok1), 45);
  EXPECT_EQ(fixed_int(line, 7, 2, ok2), 13);
  // Columns before this field: 3+2+1+2+4 = 12, so it starts at 13.
  EXPECT_EQ(fixed_real(line, 13, 5, 1, ok3), -5.2);
  EXPECT_EQ(fixed_real(line, 61, 6, 1, ok4), 268.2);
  EXPECT_EQ(fixed_real(line, 67, 6, 1, ok5), 999.9);
  EXPECT_TRUE(ok1 && ok2 && ok3 && ok4 && ok5);
}
