#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "report/flux.h"

namespace {

using talvern::FluxSaved;

struct Budget {
  talvern::MetState met;
  talvern::StepCtl sc;
  talvern::RunConfig cfg;
  talvern::SfcFlux sf;
  FluxSaved saved;

  Budget() {
    met.iyear = 97;
    met.jday = 45;
    met.ihour = 0;
    met.imin = 0;
    met.iptype = 2;
    met.qsnet = 123.4;
    met.prcp = 0.002;
    met.tkair = 268.15;
    met.wnsp = 3.5;
    met.rh = 85.0;
    met.fclear = 0.25;
    met.ceiling = 1.5;
    sf.qlwnet = -56.78;
    sf.qgrnd = 1.25;
    sf.qsen = 10.04;
    sf.qlat = -5.3;
    sc.init = 0;
    sc.iper = 5;
    cfg.ibudget = 1;
    cfg.isolar = 1;
    cfg.hgt = {0.0, 2.0, 2.5, 1.5};
  }
  std::string call() {
    std::ostringstream out;
    talvern::flux(met, sc, cfg, sf, saved, out);
    return out.str();
  }
};

// The header, written out piece by piece from its layout.
std::string header() {
  const std::string sp = " ";
  std::string h = "\n";
  // T12 'change in' (12-20), T48 '*components*' (48-59), T95 '*meteorological conditions*'
  h += std::string(11, ' ') + "change in" + std::string(27, ' ') + "*components*" +
       std::string(35, ' ') + "*meteorological conditions*\n";
  h += "date-time heat content net solar   net longw   heat from sensible     latent    "
       " prcp    2.00m    2.50m   1.50m    cloud    cloud\n";
  h += std::string(10, ' ') +
       "of snowpack  radiation  radiation      soil    heat transfr heat transfr      "
       "    temp     wnsp     rh    ceiling   cover\n";
  h += std::string(9, ' ');
  for (int i = 0; i < 6; ++i) h += "  (w/m**2)  ";
  h += "   (m)    (degr c)  (m/s)    (%)  (1000m)  (frac)\n\n";
  return h;
}

// Energy terms of the default record: dH = 123.4 - 56.78 + 2*1.25 + 10.04 - 5.3 = 73.86.
// From column 13: dH, 3X, bar (22), 2X, qsnet (25-30), 6X, qlwnet (37-42), 3X,
// then (2X, F6.1, 4X) for 2*qgrnd (48-53), qsen (60-65), qlat (72-77), bar (82),
// 1X, prcp (84-88), 1X, letter (90), 1X, tkair - 273.15 (92-97), 3X, wnsp
// (101-106), 3X, rh (110-114).
const std::string body = std::string("  73.9") + "   " + "|" + "  " + " 123.4" + "      " +
                         " -56.8" + "   " + "  " + "   2.5" + "    " + "  " + "  10.0" + "    " +
                         "  " + "  -5.3" + "    " + "|" + " " + "0.002" + " " + "S" + " " +
                         " -5.00" + "   " + "  3.50" + "   " + "  85.";

TEST(FluxLines, DatedCloudLineIs132Columns) {
  Budget b;
  b.saved.header_due = false;
  const std::string line = b.call();
  const std::string expect = "97/ 45  0  0" + body + "     1.50     0.75\n";
  EXPECT_EQ(line, expect);
  ASSERT_EQ(line.size(), 133u);  // 132 columns and the line end
  EXPECT_EQ(line[21], '|');
  EXPECT_EQ(line[81], '|');
  EXPECT_EQ(line[89], 'S');
}

TEST(FluxLines, LineFormsByHourAndOptions) {
  struct Row {
    int ihour, imin, iyear, iptype, isolar, islope;
    std::string expect;
  } rows[] = {
      {12, 0, 97, 2, 1, 0, "97/ 45 12  0" + body + "     1.50     0.75\n"},
      {7, 30, 97, 2, 1, 0, "        7 30" + body + "     1.50     0.75\n"},
      {7, 30, 97, 2, 0, 0, "        7 30" + body + "**N/A***\n"},
      {7, 30, 97, 2, 0, 3, "        7 30" + body + "     1.50     0.75\n"},
      {0, 0, 1997, 2, 0, 0, "**/ 45  0  0" + body + "**N/A***\n"},  // year too wide for I2
  };
  for (const Row& r : rows) {
    Budget b;
    b.met.ihour = r.ihour;
    b.met.imin = r.imin;
    b.met.iyear = r.iyear;
    b.cfg.isolar = r.isolar;
    b.cfg.islope = r.islope;
    EXPECT_EQ(b.call(), r.expect) << "hour " << r.ihour;
  }
  // The letter follows iptype alone: rain R, by temperature a blank.
  for (int iptype : {0, 1}) {
    Budget b;
    b.met.iptype = iptype;
    b.met.ihour = 5;
    b.cfg.isolar = 0;
    std::string body2 = body;
    body2[89 - 12] = iptype == 1 ? 'R' : ' ';
    EXPECT_EQ(b.call(), "        5  0" + body2 + "**N/A***\n");
  }
}

TEST(FluxLines, CompactForm) {
  // Day 45 + 6/24 + 30/1440 = 45.2708333; then qsnet, qlwnet, qsen, qlat,
  // 2*qgrnd, dH, each F6.1 followed by 6 blanks (not written at the end).
  Budget b;
  b.cfg.ibudget = 2;
  b.met.ihour = 6;
  b.met.imin = 30;
  b.sc.init = 1;  // no header, even on the first call
  b.sc.iper = 1;
  const std::string gap(6, ' ');
  EXPECT_EQ(b.call(), std::string(" 45.2708") + "  " + " 123.4" + gap + " -56.8" + gap + "  10.0" +
                          gap + "  -5.3" + gap + "   2.5" + gap + "  73.9" + gap + "\n");
  b.met.ihour = 0;
  EXPECT_EQ(b.call().substr(0, 10), " 45.0208  ");
}

TEST(FluxHeader, HeaderAtRunStartAndEachNewDay) {
  // A run starting at hour 7 gets a header first; the next one comes with the
  // first record of hour 0; a second hour-0 record in a row gets none.
  struct Step {
    int ihour, init, iper;
    bool header;
  } steps[] = {{7, 1, 1, true},  {8, 0, 2, false}, {23, 0, 3, false}, {0, 0, 4, true},
               {1, 0, 5, false}, {0, 0, 6, true},  {0, 0, 7, false},  {0, 0, 8, false}};
  Budget b;
  b.cfg.isolar = 0;
  for (const Step& s : steps) {
    b.met.ihour = s.ihour;
    b.sc.init = s.init;
    b.sc.iper = s.iper;
    const std::string out = b.call();
    const std::string h = header();
    const bool has = out.size() > h.size() && out.compare(0, h.size(), h) == 0;
    EXPECT_EQ(has, s.header) << "iper " << s.iper;
    EXPECT_EQ(out.size(), (s.header ? h.size() : 0) + 123u) << "iper " << s.iper;
  }
}

TEST(FluxHeader, InitialPassAtHourZero) {
  Budget b;
  b.sc.init = 1;
  b.sc.iper = 1;
  EXPECT_EQ(b.call(), header() + "97/ 45  0  0" + body + "     1.50     0.75\n");
}

}  // namespace
