// The synthetic met record and the measured-temperature file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "met/metcalc.h"
#include "met/readtm.h"
#include "textio/stop.h"

namespace talvern {
namespace {

// ---------------------------------------------------------- synthetic record
TEST(MetMetcalc, SequenceOfPeriods) {
  MetState met;
  MetcalcSaved sv;
  sv.tsec = 999;  // the first call resets the clock
  metcalc(met, 1, 3600.0, sv);
  EXPECT_EQ(met.jday, 36);
  EXPECT_EQ(met.ihour, 0);
  EXPECT_EQ(met.imin, 0);
  EXPECT_EQ(met.prcp, 0.0);  // no precipitation in the first period
  EXPECT_EQ(met.tkair, 273.15);
  EXPECT_EQ(met.rh, 100.0);
  EXPECT_EQ(met.wnsp, 0.0);
  EXPECT_EQ(met.iptype, 1);
  EXPECT_EQ(met.cloud[1] + met.cloud[2] + met.cloud[3], 3.0);
  EXPECT_EQ(met.icltyp[1], 4);
  EXPECT_EQ(met.icltyp[2], 3);
  EXPECT_EQ(met.icltyp[3], 2);
  // Rain in the periods ending at 01:00 and 02:00, none from 03:00 on.
  const double expect_prcp[] = {0.036, 0.036, 0.0, 0.0, 0.0};
  for (int k = 0; k < 5; ++k) {
    EXPECT_TRUE(metcalc(met, 0, 3600.0, sv));
    EXPECT_EQ(met.ihour, k + 1);
    EXPECT_EQ(met.imin, 0);
    EXPECT_EQ(met.jday, 36);
    EXPECT_EQ(met.prcp, expect_prcp[k]) << k + 1;
  }
  // The call that would pass 20000 s ends the sequence.
  EXPECT_FALSE(metcalc(met, 0, 3600.0, sv));
}

TEST(MetMetcalc, MinutesFromShortPeriods) {
  MetState met;
  MetcalcSaved sv;
  metcalc(met, 1, 900.0, sv);
  for (int k = 0; k < 5; ++k) metcalc(met, 0, 900.0, sv);  // 4500 s
  EXPECT_EQ(met.ihour, 1);
  EXPECT_EQ(met.imin, 15);
}

// ------------------------------------------------------- measured temperatures
// Places text at 1-based column col of line s.
void put(std::string& s, int col, const std::string& text) {
  if (s.size() < static_cast<std::size_t>(col - 1 + text.size()))
    s.resize(static_cast<std::size_t>(col - 1) + text.size(), ' ');
  s.replace(static_cast<std::size_t>(col - 1), text.size(), text);
}

// Layout of 1987: day in 4-5, hour in 7-8, tmsg in 13-17, tm in 61-66, a
// third value in 67-72.
std::string line87(const std::string& day, const std::string& hour, const std::string& tmsg,
                   const std::string& tm, const std::string& third = "   0.0") {
  std::string s;
  put(s, 4, day);
  put(s, 7, hour);
  put(s, 13, tmsg);
  put(s, 61, tm);
  put(s, 67, third);
  return s;
}

// Layout of 1990: day 3-5, hour 7-8, minute 9-10, tmsg 16-20, tm 115-120,
// third 121-126.
std::string line90(const std::string& day, const std::string& hour, const std::string& min,
                   const std::string& tmsg, const std::string& tm) {
  std::string s;
  put(s, 3, day);
  put(s, 7, hour);
  put(s, 9, min);
  put(s, 16, tmsg);
  put(s, 115, tm);
  put(s, 121, "   1.0");
  return s;
}

struct TmRead {
  std::istringstream in;
  int tmline = 0;
  ReadtmSaved sv;
  double tmsg = 0, tm = 0;
  explicit TmRead(const std::string& text) : in(text) {}
  void read(int iyear, int jday, int ihour, int imin, int iper) {
    readtm(in, tmline, "tm.dat", iyear, jday, ihour, imin, tmsg, tm, iper, sv);
  }
};

std::string stop_message(TmRead& r, int iyear, int jday, int ihour, int imin, int iper) {
  try {
    r.read(iyear, jday, ihour, imin, iper);
  } catch (const RunStop& e) {
    return e.what();
  }
  return "(no stop)";
}

const char* const out_of_sync = "** file of measured values out of sync with met data**";

TEST(MetReadtm, Layout1987) {
  // -5.0 C becomes 268.15 K; 268.2 is already kelvin; an implied decimal:
  // "  -52" in F5.1 is -5.2 C.
  TmRead r(line87("12", " 3", " -5.0", " 268.2") + "\n" + line87("12", " 4", "  -52", " 999.9") +
           "\n");
  r.read(87, 12, 3, 0, 1);
  EXPECT_DOUBLE_EQ(r.tmsg, 268.15);
  EXPECT_DOUBLE_EQ(r.tm, 268.2);
  r.read(87, 12, 4, 0, 2);
  EXPECT_DOUBLE_EQ(r.tmsg, -5.2 + 273.15);
  EXPECT_DOUBLE_EQ(r.tm, 999.9);  // missing: stays as it is
  EXPECT_EQ(r.tmline, 2);
}

TEST(MetReadtm, Layout1987HasNoMinute) {
  // The check compares the met minute with the last minute read (0 here).
  TmRead r(line87("12", " 3", " -5.0", " 268.2") + "\n");
  EXPECT_EQ(stop_message(r, 87, 12, 3, 30, 1), out_of_sync);
}

TEST(MetReadtm, Layout1990SkipsHeadingsOnce) {
  std::string text = "heading one\nheading two\nheading three\nheading four\n";
  text += line90("274", " 5", "30", "  1.5", " 271.3") + "\n";
  text += line90("274", " 6", "30", "     ", "  -0.5") + "\n";
  TmRead r(text);
  r.read(90, 274, 5, 30, 1);
  EXPECT_DOUBLE_EQ(r.tmsg, 1.5 + 273.15);
  EXPECT_DOUBLE_EQ(r.tm, 271.3);
  r.read(90, 274, 6, 30, 2);  // no headings now
  EXPECT_DOUBLE_EQ(r.tmsg, 273.15);  // an empty field reads as 0 C
  EXPECT_DOUBLE_EQ(r.tm, -0.5 + 273.15);
  EXPECT_EQ(r.tmline, 6);
}

TEST(MetReadtm, FreeFormat) {
  // The year is not compared; comments may follow the values; a record may
  // continue on the next line.
  TmRead r("2004 100 12 0 -1.5 270.0  comment\n05 100 13 0\n 373.2, 2.5\n");
  r.read(5, 100, 12, 0, 1);
  EXPECT_DOUBLE_EQ(r.tmsg, 271.65);
  EXPECT_DOUBLE_EQ(r.tm, 270.0);
  r.read(5, 100, 13, 0, 2);
  EXPECT_DOUBLE_EQ(r.tmsg, 373.2);
  EXPECT_DOUBLE_EQ(r.tm, 275.65);
  EXPECT_EQ(r.tmline, 3);
}

TEST(MetReadtm, OutOfSyncAndReadErrors) {
  struct Case {
    const char* name;
    std::string text;
    int iyear, jday, ihour, imin;
    std::string expect;  // exact message, or a fragment when starting with '~'
  };
  const Case cases[] = {
      {"free: hour differs", "5 100 12 0 1 2\n", 5, 100, 13, 0, out_of_sync},
      {"free: minute differs", "5 100 12 0 1 2\n", 5, 100, 12, 30, out_of_sync},
      {"free: day differs", "5 101 12 0 1 2\n", 5, 100, 12, 0, out_of_sync},
      {"1987: day differs", line87("13", " 3", "  0.0", "   0.0") + "\n", 87, 12, 3, 0,
       out_of_sync},
      {"1990: minute differs", "h\nh\nh\nh\n" + line90("274", " 5", "15", "  1.0", "   1.0"),
       90, 274, 5, 30, out_of_sync},
      {"free: bad value", "5 100 x1 0 1 2\n", 5, 100, 12, 0,
       "~Error reading file \"tm.dat\" at line 1: expected an integer for hour"},
      {"free: end of file", "", 5, 100, 12, 0,
       "~Error reading file \"tm.dat\" at line 0: end of file"},
      {"1987: bad tm", line87("12", " 3", "  0.0", " 2x8.1") + "\n", 87, 12, 3, 0,
       "Error reading file \"tm.dat\" at line 1: expected a real number for tm "
       "(columns 61-66), found \" 2x8.1\""},
      {"1990: file ends in headings", "h\nh\n", 90, 274, 5, 30,
       "Error reading file \"tm.dat\" at line 2: end of file while reading a heading line"},
      {"1987: end of file", "", 87, 12, 3, 0,
       "Error reading file \"tm.dat\" at line 0: end of file while reading the measured "
       "temperatures of day 12 hour 3 minute 0"},
  };
  for (const auto& k : cases) {
    TmRead r(k.text);
    const std::string got = stop_message(r, k.iyear, k.jday, k.ihour, k.imin, 1);
    if (k.expect[0] == '~') {
      EXPECT_EQ(got.rfind(k.expect.substr(1), 0), 0u) << k.name << ": " << got;
    } else {
      EXPECT_EQ(got, k.expect) << k.name;
    }
  }
}

}  // namespace
}  // namespace talvern
