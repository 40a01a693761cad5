/*
 * Exercises free-form reading of numbers and texts from a stream. A read opens with begin(), takes
 * its fields in order through get(), possibly over several lines, and closes with end(), which
 * drops the rest of the current line and any pending repeat. Null fields and fields after a slash
 * leave the caller's variable as it was, so the tests preset variables to tell "unchanged" from
 * "read". Bad input surfaces as an InputError holding a message, a kind and a line number.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "textio/freeread.h"

using talvern::FreeReader;
using talvern::InputError;

namespace {

// Reads `k` reals in one read from `text`, starting from -1 each.
std::vector<double> read_reals(const std::string& text, int k) {
  std::istringstream in(text);
  FreeReader r(in, "t.in");
  // No test text contains -1, so a -1 in the result marks a value the read left alone.
  std::vector<double> v(static_cast<std::size_t>(k), -1.0);
  // A function that returns a value cannot use ASSERT_TRUE, so a failure here is recorded and the
  // read goes on.
  EXPECT_TRUE(r.begin());
  for (int i = 0; i < k; ++i) {
    std::string name = std::to_string(i + 1);
    name.insert(0, 1, 'v');  // "v" + ... trips a false -Wrestrict in GCC 12
    r.get(v[static_cast<std::size_t>(i)], name);
  }
  r.end();
  return v;
}

// Returns the error met while reading up to ten fields of one type. Ten is more than the texts
// used here hold, so a text with only good fields ends in an EndOfFile error.
InputError read_error(const std::string& text, bool as_int) {
  std::istringstream in(text);
  FreeReader r(in, "met.in");
  r.begin();
  try {
    int i = 0;
    double x = 0;
    for (int k = 0; k < 10; ++k) {
      if (as_int) r.get(i, "n"); else r.get(x, "tkair");
    }
  } catch (const InputError& e) {
    return e;
  }
  // Records the failure without leaving the function, so a placeholder error must still be
  // returned.
  ADD_FAILURE() << "no error for " << text;
  return InputError("", InputError::Kind::BadValue, 0);
}

}  // namespace

TEST(TextioFreeReadRecords, CommentsLinesQuotesAndEndOfFile) {
  std::istringstream in(
      "1 2.5 abc   comment: ignored 7 8\n"
      "  3.0e2,\n"
      "   \n"
      "\t4d0  trailing words\n"
      "\n"
      "'it''s a name'  \"x/y, z\"  comment\n"
      "'two  \n"
      "lines' next\n"
      "  \n");
  FreeReader r(in, "layer.in");
  int a = 0;
  double b = 0, x = 0, y = 0;
  std::string c, s1, s2, s3, s4;

  ASSERT_TRUE(r.begin());
  r.get(a, "a");
  r.get(b, "b");
  r.get(c, "c");
  r.end();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2.5);
  EXPECT_EQ(c, "abc");

  // A read goes on over a blank line; the rest of its last line is skipped.
  ASSERT_TRUE(r.begin());
  r.get(x, "x");
  r.get(y, "y");
  EXPECT_EQ(r.line(), 4);
  r.end();
  EXPECT_EQ(x, 300.0);
  EXPECT_EQ(y, 4.0);

  // The next read skips the blank line between the records.
  ASSERT_TRUE(r.begin());
  EXPECT_EQ(r.line(), 6);
  r.get(s1, "name");
  r.get(s2, "name2");
  r.end();
  EXPECT_EQ(s1, "it's a name");
  EXPECT_EQ(s2, "x/y, z");

  // A quoted text may go on over a line end, which is not part of it.
  ASSERT_TRUE(r.begin());
  r.get(s3, "s3");
  r.get(s4, "s4");
  r.end();
  // The two blanks before the line end belong to the text and are kept.
  EXPECT_EQ(s3, "two  lines");
  EXPECT_EQ(s4, "next");

  // Only a blank line remains.
  EXPECT_FALSE(r.begin());
  // Asking again at the end of the file must still give false.
  EXPECT_FALSE(r.begin());
}

TEST(TextioFreeReadRecords, EmptyFileHasNoRecord) {
  for (const char* text : {"", "\n  \n\t\n", "   "}) {
    std::istringstream in(text);
    FreeReader r(in, "e.in");
    EXPECT_FALSE(r.begin()) << '"' << text << '"';
  }
}

TEST(TextioFreeReadRecords, SlashNullsAndRepeats) {
  struct Case {
    const char* text;
    std::vector<double> expected;
  };
  // In "1,2,\n3,\n,5" the comma after 2 and the line end form one separator, so 3 is the third
  // value. The commas after 3 and before 5 enclose a null, so the fourth stays -1. In "2*,3*4" the
  // bare count stands for two nulls, followed by three copies of 4.
  const std::vector<Case> cases = {
      {"1,,3 / 9", {1, -1, 3, -1, -1}},
      {"1 2/", {1, 2, -1, -1, -1}},
      {"/ 1 2 3 4 5", {-1, -1, -1, -1, -1}},
      {"3*7 2*", {7, 7, 7, -1, -1}},
      {"2*1.5,3*", {1.5, 1.5, -1, -1, -1}},
      {"2*,3*4", {-1, -1, 4, 4, 4}},
      {",2,,,5", {-1, 2, -1, -1, 5}},
      {"1 , , 3 4 5", {1, -1, 3, 4, 5}},
      {"1,2,\n3,\n,5", {1, 2, 3, -1, 5}},
      {"1 2\n,3 4 5", {1, 2, 3, 4, 5}},   // a line end counts as a blank
      {"1\n\n2\n  \n3 4\n5 6 7", {1, 2, 3, 4, 5}},
      {"1.5D-3 +2 -.5 5. 1E+2", {0.0015, 2, -0.5, 5, 100}},
      {"1.5d0,2.5e-1 ,3E2, 4 , 5e0", {1.5, 0.25, 300, 4, 5}},
      {"1 2 3*9", {1, 2, 9, 9, 9}},
      {"1 2 3 4 5*9", {1, 2, 3, 4, 9}},  // spare copies are dropped
  };
  for (const Case& c : cases) EXPECT_EQ(read_reals(c.text, 5), c.expected) << c.text;
}

TEST(TextioFreeReadRecords, RepeatAndSlashEndWithTheRead) {
  std::istringstream in("3*4\n5 / 6\n7\n");
  FreeReader r(in, "t.in");
  int a = 0, b = 0, c = -1;
  ASSERT_TRUE(r.begin());
  r.get(a, "a");
  r.get(b, "b");
  r.end();
  ASSERT_TRUE(r.begin());
  r.get(a, "a");
  r.get(b, "b");
  r.get(c, "c");
  r.end();
  EXPECT_EQ(a, 5);   // not a third copy of 4
  EXPECT_EQ(b, 4);   // left unchanged by the slash
  EXPECT_EQ(c, -1);
  ASSERT_TRUE(r.begin());
  r.get(a, "a");
  EXPECT_EQ(a, 7);
}

TEST(TextioFreeReadRecords, TextFields) {
  std::istringstream in("abc/def 'x' next\n  \"q\"\"q\",,z\nmet.dat,'a b' 2*'r'\n");
  FreeReader r(in, "FILENAME");
  std::string s1, s2 = "keep", s3, s4, s5 = "keep", s6, s7, s8, s9, s10;
  ASSERT_TRUE(r.begin());
  // The slash ends unquoted text even without a blank before it, whereas inside quotes it is an
  // ordinary character.
  r.get(s1, "s1");
  r.get(s2, "s2");  // after the slash: unchanged
  r.end();
  EXPECT_EQ(s1, "abc");
  EXPECT_EQ(s2, "keep");
  ASSERT_TRUE(r.begin());
  r.get(s4, "s4");
  r.get(s5, "s5");
  r.get(s6, "s6");
  r.end();
  EXPECT_EQ(s4, "q\"q");
  EXPECT_EQ(s5, "keep");
  EXPECT_EQ(s6, "z");
  ASSERT_TRUE(r.begin());
  r.get(s7, "s7");
  r.get(s8, "s8");
  // A repeat count works on quoted text too: 2*'r' fills both s9 and s10.
  r.get(s9, "s9");
  r.get(s10, "s10");
  EXPECT_EQ(s7, "met.dat");
  EXPECT_EQ(s8, "a b");
  EXPECT_EQ(s9, "r");
  EXPECT_EQ(s10, "r");
}

TEST(TextioFreeReadRecords, RawLines) {
  std::istringstream in("1 2\r\nheading line\r\n3\n");
  FreeReader r(in, "t.in");
  int a = 0;
  std::string h;
  ASSERT_TRUE(r.begin());
  r.get(a, "a");
  ASSERT_TRUE(r.next_line(h));
  EXPECT_EQ(h, "heading line");
  EXPECT_EQ(r.line(), 2);
  ASSERT_TRUE(r.begin());
  r.get(a, "a");
  EXPECT_EQ(a, 3);
  EXPECT_FALSE(r.next_line(h));
}

TEST(TextioFreeReadErrors, MessagesNameFileLineAndField) {
  InputError e = read_error("\n1.0 abc\n", false);
  EXPECT_STREQ(e.what(), "Error reading file \"met.in\" at line 2: expected a real number for tkair, found \"abc\"");
  EXPECT_EQ(e.kind, InputError::Kind::BadValue);
  EXPECT_EQ(e.line, 2);

  e = read_error("1 2\n3\n", true);
  EXPECT_STREQ(e.what(), "Error reading file \"met.in\" at line 2: end of file while reading n");
  EXPECT_EQ(e.kind, InputError::Kind::EndOfFile);
  EXPECT_EQ(e.line, 2);

  e = read_error("1\n2.5\n", true);
  EXPECT_STREQ(e.what(), "Error reading file \"met.in\" at line 2: expected an integer for n, found \"2.5\"");

  // The end of the file inside quoted text.
  e = read_error("'open text\n", false);
  EXPECT_EQ(e.kind, InputError::Kind::EndOfFile);

  // A repeat count of zero is rejected.
  e = read_error("0*5", true);
  EXPECT_EQ(e.kind, InputError::Kind::BadValue);
}

TEST(TextioFreeReadErrors, ValuesRejectedForTheirType) {
  // An integer field takes no fraction, exponent or quotes, and no value beyond the int range. In
  // "1 2.0" the first field passes and the second fails.
  for (const char* t : {"2.5", "abc", "1e3", "'5'", "99999999999", "+", "5-", "1 2.0"}) {
    InputError e = read_error(t, true);
    EXPECT_EQ(e.kind, InputError::Kind::BadValue) << t;
    EXPECT_NE(std::string(e.what()).find("expected an integer for n"), std::string::npos) << t;
  }
  // Spellings such as nan, inf and 0x10, which strtod would accept, are refused, as are values too
  // large for a double. An exponent needs its letter here: 1.5+3 fails, although fixed_real reads
  // 1.5-3 as 0.0015.
  for (const char* t : {"abc", "nan", "NaN", "inf", "-Infinity", "1e400", "-1e400", "1.5e", ".", "1.2.3",
                        "0x10", "'2.5'", "1.5+3", "e5", "1,2,x"}) {
    InputError e = read_error(t, false);
    EXPECT_EQ(e.kind, InputError::Kind::BadValue) << t;
    EXPECT_NE(std::string(e.what()).find("expected a real number for tkair"), std::string::npos) << t;
  }
}

// Leading zeros do not mean octal: 0012 is 12, not 10.
TEST(TextioFreeReadErrors, IntegerFieldsAcceptSignedIntegers) {
  std::istringstream in("-7 +3 0012 1e-400\n");
  FreeReader r(in, "t.in");
  int a = 0, b = 0, c = 0;
  double tiny = -1;
  ASSERT_TRUE(r.begin());
  r.get(a, "a");
  r.get(b, "b");
  r.get(c, "c");
  r.get(tiny, "tiny");  // underflow to zero is a finite value
  EXPECT_EQ(a, -7);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(c, 12);
  EXPECT_EQ(tiny, 0.0);
}
