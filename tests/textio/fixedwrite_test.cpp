#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "textio/fixedwrite.h"

using talvern::fmt;
using talvern::FmtValue;

namespace {

struct FieldCase {
  const char* format;
  FmtValue value;
  const char* expected;  // the whole line without its line end
};

void check_fields(const std::vector<FieldCase>& cases) {
  for (const FieldCase& c : cases) {
    EXPECT_EQ(fmt(c.format, {c.value}), std::string(c.expected) + "\n") << "format " << c.format;
  }
}

const double nan_v = std::numeric_limits<double>::quiet_NaN();
const double inf_v = std::numeric_limits<double>::infinity();

}  // namespace

TEST(TextioFixedWriteNumbers, FixedPointRounding) {
  check_fields({
      {"(F5.2)", 9.996, "10.00"},   // rounds up into one more digit
      {"(F4.2)", 9.996, "****"},    // ... which no longer fits
      {"(F6.2)", 0.125, "  0.12"},  // exact binary tie: to even
      {"(F6.2)", 0.375, "  0.38"},  // exact binary tie: to even
      {"(F6.2)", 2.675, "  2.67"},  // 2.675 is 2.67499999... in binary
      {"(F6.2)", -0.004, "  0.00"}, // negative rounding to zero: no minus
      {"(F6.2)", -0.005, " -0.01"}, // -0.005 is just beyond the half in binary
      {"(F4.2)", 0.5, "0.50"},
      {"(F3.2)", 0.5, ".50"},       // leading zero dropped only for lack of room
      {"(F4.2)", -0.5, "-.50"},
      {"(F3.2)", -0.5, "***"},
      {"(F5.0)", 50.0, "  50."},
      {"(F5.0)", 0.4, "   0."},
      {"(F5.0)", -0.4, "   0."},
      {"(F4.0)", 2.5, "  2."},
      {"(F4.0)", 3.5, "  4."},
      {"(F8.5)", 1.0, " 1.00000"},
      {"(F10.4)", 1.0e7, "**********"},
      {"(F10.4)", 123456.0, "**********"},  // needs 11 columns
      {"(F10.4)", 12345.0, "12345.0000"},
      {"(F11.3)", 273.15, "    273.150"},
      {"(F6.1)", 3, "   3.0"},    // an integer converted for a real piece
      {"(F6.1)", nan_v, "******"},
      {"(F6.1)", -inf_v, "******"},
  });
}

TEST(TextioFixedWriteNumbers, ExponentForms) {
  check_fields({
      {"(E9.3)", 1.0, "0.100E+01"},
      {"(E9.3)", -1.0, "-.100E+01"},  // leading zero gives way to the sign
      {"(E8.3)", -1.0, "********"},
      {"(E9.3)", 0.0, "0.000E+00"},
      {"(E9.3)", 9.9996, "0.100E+02"},   // rounding carries into the exponent
      {"(E9.3)", 1234.5, "0.123E+04"},
      {"(E10.3)", -0.00012345, "-0.123E-03"},
      {"(E9.3)", 1.0e-300, "0.100-299"},  // three-digit exponent drops the E
      {"(E9.3)", 1.0e100, "0.100+101"},
      {"(E9.3)", 0.125, "0.125E+00"},
      {"(E9.2)", 0.125, " 0.12E+00"},     // exact tie: to even
      {"(1P,E11.4)", 1.5e-3, " 1.5000E-03"},
      {"(1P,E11.4)", -12345.678, "-1.2346E+04"},
      {"(1P,E11.4)", 0.0, " 0.0000E+00"},
      {"(1P,E11.4)", 9.99996, " 1.0000E+01"},
      {"(1P,E11.4)", 1.0e-100, " 1.0000-100"},
      {"(1PE11.4)", 3600.0, " 3.6000E+03"},
      {"(1P,E11.4)", 3, " 3.0000E+00"},
      {"(E12.4E3)", 1.0, " 0.1000E+001"},
      {"(E9.2E1)", 1.0e-12, "*********"},   // exponent wider than its digits
      {"(-1P,E11.4)", 1.5, " 0.0150E+02"},  // k < 0: d + k significant digits
      {"(2P,E11.4)", -1.5, "-15.000E-01"},
      {"(3P,E11.2)", 1.5, "   150.E-02"},   // k = d + 1: no digit after the point
      {"(4P,E11.2)", 1.5, "***********"},   // k >= d + 2 cannot be written
      // 0.1 is 0.1000000000000000055511151231257827... in binary: rounded
      // to 30 and to 32 digits (the long fields take a different path)
      {"(E40.30)", 0.1, "    0.100000000000000005551115123126E+00"},
      {"(E45.32)", -0.1, "      -0.10000000000000000555111512312578E+00"},
      {"(E9.3)", inf_v, "*********"},
      {"(1P,E11.4)", nan_v, "***********"},
  });
}

TEST(TextioFixedWriteNumbers, ScaleFactorAppliesToLaterPieces) {
  EXPECT_EQ(fmt("(E10.3,1P,E11.4,E11.4)", {1.0, 2.0, 0.5}),
            " 0.100E+01 2.0000E+00 5.0000E-01\n");
  // Fortran multiplies by 10^k in F editing.
  EXPECT_EQ(fmt("(1P,F8.2)", {1.5}), "   15.00\n");
  // It survives format reversion.
  EXPECT_EQ(fmt("(1P,(E11.4))", {1.0, 2.0}), " 1.0000E+00\n 2.0000E+00\n");
}

TEST(TextioFixedWriteNumbers, GeneralFormSwitchesAtTenthAndTenToTheD) {
  check_fields({
      {"(G11.4)", 0.1, " 0.1000    "},
      {"(G11.4)", 0.09999, " 0.9999E-01"},   // below 0.1 after rounding
      {"(G11.4)", 0.099996, " 0.1000    "},  // rounds up to 0.1000
      {"(G11.4)", 1.0, "  1.000    "},
      {"(G11.4)", 12.345, "  12.35    "},     // 12.345 is 12.34500000000000064 in binary
      {"(G11.4)", 1234.5678, "  1235.    "},
      {"(G11.4)", 9999.4, "  9999.    "},
      {"(G11.4)", 9999.6, " 0.1000E+05"},    // rounds up to 10^4
      {"(G11.4)", 1.0e6, " 0.1000E+07"},
      {"(G11.4)", 1.0e-5, " 0.1000E-04"},
      {"(G11.4)", 1.0e120, " 0.1000+121"},
      {"(G11.4)", -0.5, "-0.5000    "},
      {"(G11.4)", -123.44, " -123.4    "},
      // Zero is not at least 0.1, so it takes the exponent form 0.dddd E+00.
      {"(G11.4)", 0.0, " 0.0000E+00"},
      {"(1P,G11.4)", 1.0e6, " 1.0000E+06"},  // scale only in the exponent form
      {"(1P,G11.4)", 5.0, "  5.000    "},
      {"(G11.4)", nan_v, "***********"},
      {"(G10.4)", -1.0e6, "-.1000E+07"},      // leading zero gives way to the sign
      {"(G9.4)", -1.0e6, "*********"},
      {"(G7.4)", -123.44, "*******"},          // fixed form too wide for w-4 columns
  });
}

TEST(TextioFixedWriteNumbers, IntegersAndTexts) {
  check_fields({
      {"(I4)", -123, "-123"},
      {"(I3)", -123, "***"},
      {"(I3)", 0, "  0"},
      {"(I4)", 3.9, "   3"},   // a real for an integer piece: toward zero
      {"(I4)", -3.9, "  -3"},
      {"(I4)", nan_v, "****"},
      {"(I4.3)", 5, " 005"},
      {"(A5)", std::string("abc"), "  abc"},
      {"(A2)", std::string("abc"), "ab"},
      {"(A)", std::string(" x y "), " x y "},
      {"(A10)", std::string("   Snow   "), "   Snow   "},
      {"(A1)", std::string("M"), "M"},
  });
}

TEST(TextioFixedWriteLayout, TextPositionsAndLines) {
  EXPECT_EQ(fmt("('it''s',1X,\"say \"\"hi\"\"\")"), "it's say \"hi\"\n");
  // Tabs to 1-based columns; a blank fill up to the column.
  EXPECT_EQ(fmt("(/,T12,\"change in\",T48,\"*components*\",T95,\"*meteorological conditions*\")"),
            "\n" + std::string(11, ' ') + "change in" + std::string(48 - 21, ' ') +
                "*components*" + std::string(95 - 60, ' ') + "*meteorological conditions*\n");
  // Tabbing back and writing overwrites.
  EXPECT_EQ(fmt("('abcdef',T3,'XY',TR1,'Z',TL3,'q')"), "abXqeZ\n");
  // Slashes: nothing between two of them is an empty line; a closing slash
  // leaves an empty line after the last one.
  EXPECT_EQ(fmt("(/,'a',//,'b',/)"), "\na\n\nb\n\n");
  EXPECT_EQ(fmt("(2/)"), "\n\n\n");
  // Lower-case pieces and blanks inside the format.
  EXPECT_EQ(fmt("( 1x , i3 , 2x, f5.1 )", {7, 2.25}), "   7    2.2\n");
}

TEST(TextioFixedWriteLayout, TrailingBlanksAreWritten) {
  // Compact energy line: 6 values with 6X after each; nX is n blanks, so the
  // line ends with the 6 blanks after the last number.
  std::string line = fmt("(F8.4,2X,6(F6.1,6X))", {123.5, 1.0, -2.0, 3.0, -4.0, 5.0, -6.0});
  EXPECT_EQ(line,
            "123.5000     1.0        -2.0         3.0        -4.0         5.0        -6.0      \n");
  // A tab back and an nX inside the line do not overwrite what stands there.
  EXPECT_EQ(fmt("('abcdef',T2,2X,'Z')"), "abcZef\n");
  // Blanks produced by a field (A, the 4 blanks of G) stay.
  EXPECT_EQ(fmt("(G11.4)", {2.0}), "  2.000    \n");
}

TEST(TextioFixedWriteLayout, RepeatsReversionAndStopping) {
  EXPECT_EQ(fmt("(3F5.1)", {1.0, 2.0, 3.0}), "  1.0  2.0  3.0\n");
  EXPECT_EQ(fmt("(9X,6(\"  (w/m**2)  \"),\"   (m) \")"),
            std::string(9, ' ') + "  (w/m**2)    (w/m**2)    (w/m**2)    (w/m**2)    (w/m**2)  "
                                  "  (w/m**2)     (m) \n");
  // Nested groups.
  EXPECT_EQ(fmt("(2(I1,2('-',I1)),'.')", {1, 2, 3, 4, 5, 6}), "1-2-34-5-6.\n");
  // Reversion without a group: back to the beginning, on a new line.
  EXPECT_EQ(fmt("(1X,I3)", {1, 2, 3}), "   1\n   2\n   3\n");
  // Reversion to the last top-level group, with its repeat count; the 1X
  // before the value piece that finds no value is still written.
  EXPECT_EQ(fmt("(I2,2(1X,F4.1))", {1, 1.0, 2.0, 3.0, 4.0, 5.0}),
            " 1  1.0  2.0\n  3.0  4.0\n  5.0 \n");
  // Output stops at the first value piece with no value; text before it stays.
  EXPECT_EQ(fmt("(1X,'a=',I2,' b=',I2,' c')", {1}), " a= 1 b=\n");
  EXPECT_EQ(fmt("(' header',I3)"), " header\n");
  // A colon stops when no value remains.
  EXPECT_EQ(fmt("(I2,:,' more')", {5}), " 5\n");
  // The closing line of a run: an empty line, the text and number, an empty line.
  EXPECT_EQ(fmt("(/,5X,'root mean square error of surface temp = ',F10.4,/)", {0.123456}),
            "\n     root mean square error of surface temp =     0.1235\n\n");
}

TEST(TextioFixedWriteLayout, StreamsAndFreeLines) {
  std::ostringstream out;
  talvern::fwrite(out, "(I3,1X,A1)", {12, std::string("T")});
  talvern::freewrite(out, {"Initial value of effective saturation illegally", " exceeded 0.95 for node", 7,
                           ".  Lower water content slightly", " and restart program."});
  talvern::freewrite(out, std::vector<FmtValue>{"min of ", static_cast<double>(0.002f), 1234567.0, 1.0e-5, -2.5});
  EXPECT_EQ(out.str(),
            " 12 T\n"
            " Initial value of effective saturation illegally exceeded 0.95 for node 7.  Lower water"
            " content slightly and restart program.\n"
            " min of  0.002 1234567 1e-05 -2.5\n");
}

TEST(TextioFixedWriteLayout, MisuseIsRejected) {
  const std::vector<std::pair<std::string, std::vector<FmtValue>>> bad = {
      {"(I3", {1}},                    // unbalanced
      {"(I3))", {1}},
      {"(Q3)", {1}},                   // unknown piece
      {"(F8)", {1.0}},                 // decimals missing
      {"('abc)", {}},                  // unterminated text
      {"(I3)", {std::string("x")}},    // text for a number
      {"(A3)", {1.5}},                 // number for a text
      {"('no fields')", {1}},          // values and nothing to take them
  };
  for (const auto& [f, v] : bad) EXPECT_THROW(fmt(f, v), std::invalid_argument) << f;
}
