// Reading the parameter file and deriving the layer-type constants from it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "input/calconstant.h"
#include "input/getinput.h"
#include "files/files.h"
#include "column/state.h"
#include "textio/freeread.h"
#include "textio/stop.h"

namespace talvern {
namespace {

// Clay (2 nodes), Sand (1), a user soil of code 95 (1) and snow (2 nodes).
// Groups carry comments after their values and group 1 spans two lines.
const std::string kBase =
    "4 24.0 31 868.6 2 0 0 1 400. 0\n"
    "0 3600. 0 0.8 0.04 -1. 150. 0 0 3.67e5  / ioutfl dtmet imetcalc albedo ssrsnow rhonew rhocmax istab ispare Eta0\n"
    "2.0 2.0 2.0   heights\n"
    "2 2 0.3 0.01 999. 1.0 1.0 1.0 1.0 1.0\n"
    "1 3 0.1 0.01 0.002 2.0 4.0 1.0 1.0 1.0\n"
    "1 95 0.5 0.01 999. 1.0 1.0 1.0 1.0 1.0\n"
    "2 1 0.0 0.001 999. 1.0 1.0 1.0 1.0 0.5  layer types: clay, sand, user soil, snow\n"
    "3 5. 5. 3000. 1000. 0.05 0.05           step controls\n"
    "'Peat loam' 1500. 300. 1900. 0.06 2 0.1 0.2 0.95\n"
    "45.3 -5.77 0. 0. 0                      site\n"
    "275.0 0.10 100. 0.\n"
    "275.0 0.10 200. 0.\n"
    "275.0 0.10 400. 0.\n"
    "275.0 0.001 100. 0.\n"
    "270.0 0.04 150. 0.001\n"
    "270.0 0.02 950. 0.001\n";

std::string edit(std::string s, const std::string& from, const std::string& to) {
  const auto p = s.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

struct Loaded {
  Column c;
  LayerTypes lt;
  RunConfig cfg;
  PhysConst pc;
  RunFiles files;
  std::ostringstream console, report;
};

// Start-up order: the parameter reader, then the layer-type set-up.
void load(Loaded& m, const std::string& text, const std::string& dir = "", bool derive = true) {
  std::istringstream src(text);
  FreeReader in(src, "column.in");
  getinput(in, m.c, m.lt, m.cfg, m.pc, m.files, dir, m.console, m.report);
  if (derive) calconstant(m.c, m.lt, m.cfg, m.pc, m.console);
}

std::string stop_message(const std::string& text, std::string* console = nullptr) {
  Loaded m;
  try {
    load(m, text);
  } catch (const RunStop& e) {
    if (console) *console = m.console.str();
    return e.what();
  }
  return "<no stop>";
}

TEST(GetinputFile, ReadsGroupsAndChart) {
  Loaded m;
  load(m, kBase, "", false);
  EXPECT_EQ(m.lt.ln, 4);
  EXPECT_EQ(m.cfg.iprint, 31);
  EXPECT_EQ(m.cfg.dtmet, 3600.0);
  EXPECT_DOUBLE_EQ(m.cfg.Eta0, 3.67e5);
  EXPECT_EQ(m.cfg.hgt[2], 2.0);
  // dtmax is cut to half a met period; dtssmax already fits.
  EXPECT_EQ(m.cfg.dtmax, 1800.0);
  EXPECT_EQ(m.cfg.dtssmax, 1000.0);
  EXPECT_EQ(m.cfg.xlat, 45.3);
  EXPECT_EQ(m.cfg.fvis, 999.0);  // ivisfr = 1: no group 7
  EXPECT_EQ(m.c.n, 6);
  EXPECT_EQ(m.c.nsoil, 4);
  EXPECT_EQ(m.c.nosnow, 0);

  // Built-in rows, a user soil from its group, fixed snow properties.
  EXPECT_EQ(m.lt.rhodry(1), 1000.0);
  EXPECT_EQ(m.lt.itext(1), 2);
  EXPECT_EQ(m.lt.plast(2), 0.05);
  EXPECT_EQ(m.lt.itext(2), 1);
  EXPECT_EQ(m.lt.cpsol(2), 710.0);
  EXPECT_EQ(m.lt.rhosol(3), 1500.0);
  EXPECT_EQ(m.lt.rhodry(3), 300.0);
  EXPECT_EQ(m.lt.kdry(3), 0.06);
  EXPECT_EQ(m.lt.em(3), 0.95);
  EXPECT_EQ(m.lt.soilname(1), "   Clay   ");
  EXPECT_EQ(m.lt.soilname(2), "   Sand   ");
  EXPECT_EQ(m.lt.soilname(3), "Peat loam ");  // 9 characters padded to 10
  EXPECT_EQ(m.lt.soilname(4), "   Snow   ");
  EXPECT_EQ(m.lt.rhodry(4), 0.0);
  EXPECT_EQ(m.lt.alb(4), 0.8);
  EXPECT_EQ(m.lt.em(4), 0.97);
  EXPECT_EQ(m.lt.vfac(4), 0.5);

  EXPECT_EQ(m.c.to(5), 270.0);
  EXPECT_EQ(m.c.dzo(4), 0.001);
  EXPECT_EQ(m.c.bwo(6), 950.0);  // limited only by the set-up
  EXPECT_EQ(m.c.do_(6), 0.001);

  // Thin node on the console; thick top pair in the report.
  EXPECT_NE(m.console.str().find("WARNING: Initial thickness of node  4is less than prescribed "
                                 "minimum of  0.002"),
            std::string::npos)
      << m.console.str();
  const std::string rep = m.report.str();
  EXPECT_NE(rep.find("WARNING: Initial thickness of node 6exceeds prescribed maximum of  0.0166667"),
            std::string::npos)
      << rep;
  EXPECT_NE(rep.find("WARNING: Initial thickness of node 5exceeds prescribed maximum of  0.0333333"),
            std::string::npos)
      << rep;
}

TEST(GetinputFile, OptionalGroupsAndLimits) {
  // imetcalc = 1 forces isolar = 1, so group 6 is read even with isolar 0.
  {
    Loaded m;
    load(m, edit(edit(kBase, "868.6 2 0", "868.6 0 0"), "0 3600. 0", "0 3600. 1"), "", false);
    EXPECT_EQ(m.cfg.isolar, 1);
    EXPECT_EQ(m.cfg.ilwrad, 1);
    EXPECT_EQ(m.cfg.xlat, 45.3);
  }
  // Neither solar nor slope: no group 6, so the next line is the first node.
  {
    Loaded m;
    load(m, edit(edit(kBase, "868.6 2 0", "868.6 0 0"), "45.3 -5.77 0. 0. 0                      site\n", ""),
         "", false);
    EXPECT_EQ(m.cfg.xlat, 0.0);
    EXPECT_EQ(m.c.to(1), 275.0);
  }
  // ivisfr = 2 reads group 7 after group 6.
  {
    Loaded m;
    load(m, edit(edit(kBase, "0 1 400.", "0 2 400."), "site\n", "site\n0.55\n"), "", false);
    EXPECT_EQ(m.cfg.fvis, 0.55);
  }
  // dtsmin = 10 is accepted; a whole part equal to h keeps its fraction.
  {
    Loaded m;
    load(m, edit(kBase, "3 5. 5. 3000. 1000.", "3 5. 10. 1800.7 5000."), "", false);
    EXPECT_EQ(m.cfg.dtsmin, 10.0);
    EXPECT_EQ(m.cfg.dtmax, 1800.7);
    EXPECT_EQ(m.cfg.dtssmax, 1800.0);
  }
  // An empty snow layer type: no snow node, nosnow set.
  {
    Loaded m;
    std::string t = edit(kBase, "2 1 0.0 0.001", "0 1 0.0 0.001");
    t = edit(t, "270.0 0.04 150. 0.001\n270.0 0.02 950. 0.001\n", "");
    load(m, t);
    EXPECT_EQ(m.c.n, 4);
    EXPECT_EQ(m.c.nosnow, 1);
    EXPECT_EQ(m.c.hsnow, 0.0);
  }
  // Two layer types with the same user code both print the name read last;
  // a 12-character name keeps its first 10.
  {
    Loaded m;
    std::string t = edit(kBase, "1 3 0.1 0.01 0.002 2.0 4.0", "1 95 0.1 0.01 0.002 2.0 4.0");
    t = edit(t, "'Peat loam' 1500.", "'First soil' 1400. 200. 1000. 0.1 1 0.1 0.3 0.9\n'Second soil1' 1500.");
    load(m, t, "", false);
    EXPECT_EQ(m.lt.soilname(2), "Second soi");
    EXPECT_EQ(m.lt.soilname(3), "Second soi");
    EXPECT_EQ(m.lt.rhosol(2), 1400.0);
    EXPECT_EQ(m.lt.rhosol(3), 1500.0);
  }
}

TEST(GetinputFile, FlatSitesAtAnyLatitude) {
  // Without the slope option the site line takes any latitude off the poles.
  for (const char* lat : {"-45.3", "0.", "-89.9", "89.9"}) {
    Loaded m;
    load(m, edit(kBase, "45.3 -5.77", std::string(lat) + " -5.77"), "", false);
    EXPECT_EQ(m.cfg.xlat, std::stod(lat));
  }
}

TEST(GetinputFile, NodeCountLimit) {
  // 999 nodes fit in the arrays with one slot to spare; 1000 do not.
  auto column = [](int nodes) {
    std::string t = "1 0. 0 868.6 0 0 0 0 400. 0 0 3600. 0 0.8 0.04 -1. 150. 0 0 3.67e5\n"
                    "2. 2. 2.\n" +
                    std::to_string(nodes) + " 3 0.1 0.01 999. 1. 1. 1. 1. 1.\n3 5. 5. 900. 300. 0.05 0.05\n";
    for (int i = 0; i < nodes; ++i) t += "275. 0.01 200. 0.\n";
    return t;
  };
  Loaded m;
  load(m, column(999));
  EXPECT_EQ(m.c.n, 999);
  EXPECT_EQ(m.c.nsoil, 999);
  EXPECT_NEAR(m.c.z(999), 9.985, 1e-11);  // 998 nodes of 0.01 m below its mid-point
  EXPECT_EQ(stop_message(column(1000)), "Array size (nd)is less than node number (n)+1");
}

TEST(GetinputFile, MeasuredTemperatureFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "talvern_getinput_tm";
  fs::create_directories(dir);
  { std::ofstream(dir / "tm.in") << "1 2 3\n"; }
  for (int itm : {1, 2}) {
    Loaded m;
    m.cfg.fname[3] = std::string("tm.in") + std::string(155, ' ');
    load(m, edit(kBase, "400. 0\n", "400. " + std::to_string(itm) + "\n"), dir.string(), false);
    EXPECT_TRUE(m.files.tmfile.is_open()) << "itm = " << itm;
    std::string first;
    std::getline(m.files.tmfile, first);
    EXPECT_EQ(first, "1 2 3");
  }
  Loaded m;
  m.cfg.fname[3] = "absent.in";
  try {
    load(m, edit(kBase, "400. 0\n", "400. 1\n"), dir.string(), false);
    FAIL() << "no stop";
  } catch (const RunStop& e) {
    EXPECT_STREQ(e.what(), "ERROR: Cannot open measured-temperature file absent.in");
  }
  fs::remove_all(dir);
}

TEST(GetinputFile, FatalInputs) {
  const std::string lastnode = "270.0 0.02 950. 0.001\n";
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"dtsmin above 10.001", edit(kBase, "3 5. 5. 3000.", "3 5. 10.002 3000."),
       "**Max allowable DTSMIN is 10 sec**"},
      {"southern latitude on a slope",
       edit(edit(kBase, "868.6 2 0 0 1", "868.6 2 0 1 1"), "45.3 -5.77", "-45.3 -5.77"),
       "Slope opt. not implemented for S. Hemisph."},
      {"equator on a slope",
       edit(edit(kBase, "868.6 2 0 0 1", "868.6 2 0 1 1"), "45.3 -5.77", "0. -5.77"),
       "Slope opt. not implemented for S. Hemisph."},
      {"north pole", edit(kBase, "45.3 -5.77", "90. -5.77"),
       "Bad input value for xlat: must lie between -90 and 90 degrees, poles excluded (line 10 of "
       "column.in)"},
      {"beyond the south pole", edit(kBase, "45.3 -5.77", "-95. -5.77"),
       "Bad input value for xlat: must lie between -90 and 90 degrees, poles excluded (line 10 of "
       "column.in)"},
      {"last node group missing", edit(kBase, lastnode, ""),
       "ERROR: End of data list found in layer.in file."},
      {"last node group short", edit(kBase, lastnode, "270.0 0.02\n"),
       "ERROR: End of data list found in layer.in file."},
      {"snow Cd between 1 and 900", edit(kBase, "2 1 0.0 0.001 999.", "2 1 0.0 0.001 1.5"),
       "Bad input value for Cd"},
      {"snow Cd zero", edit(kBase, "2 1 0.0 0.001 999.", "2 1 0.0 0.001 0."),
       "Bad input value for Cd"},
      {"soil Cd negative", edit(kBase, "1 3 0.1 0.01 0.002", "1 3 0.1 0.01 -0.002"),
       "Bad input value for Cd(2): must lie above 0 and at most 1, or above 900 (derived from z0) "
       "(line 5 of column.in)"},
      // Above 1 a soil's drag coefficient is no square of k/ln(z/z0); 900
      // itself is a value, as for snow types below 900.
      {"soil Cd between 1 and 900", edit(kBase, "1 3 0.1 0.01 0.002", "1 3 0.1 0.01 1.5"),
       "Bad input value for Cd(2): must lie above 0 and at most 1, or above 900 (derived from z0) "
       "(line 5 of column.in)"},
      {"soil Cd of 900", edit(kBase, "1 3 0.1 0.01 0.002", "1 3 0.1 0.01 900."),
       "Bad input value for Cd(2): must lie above 0 and at most 1, or above 900 (derived from z0) "
       "(line 5 of column.in)"},
      {"soil z0 above the wind height", edit(kBase, "2 2 0.3 0.01", "2 2 0.3 3.0"),
       "Bad input value for z0(1): must be above 0 and below hgt(2) (line 4 of column.in)"},
      {"soil cdce zero", edit(kBase, "0.002 2.0 4.0", "0.002 0.0 4.0"),
       "Bad input value for cdce(2): must lie between 0.001 and 1000 (line 5 of column.in)"},
      {"soil cdch subnormal", edit(kBase, "0.002 2.0 4.0", "0.002 2.0 1e-310"),
       "Bad input value for cdch(2): must lie between 0.001 and 1000 (line 5 of column.in)"},
      {"ln zero", edit(kBase, "4 24.0", "0 24.0"),
       "Bad input value for ln: 1 to 5 allowed (line 2 of column.in)"},
      {"ln six", edit(kBase, "4 24.0", "6 24.0"),
       "Bad input value for ln: 1 to 5 allowed (line 2 of column.in)"},
      {"material code 4", edit(kBase, "1 3 0.1", "1 4 0.1"),
       "Bad input value for lcode(2): 1, 2, 3 or 90 to 99 allowed (line 5 of column.in)"},
      {"material code 100", edit(kBase, "1 95 0.5", "1 100 0.5"),
       "Bad input value for lcode(3): 1, 2, 3 or 90 to 99 allowed (line 6 of column.in)"},
      {"soil above snow", edit(edit(kBase, "1 95 0.5", "1 1 0.5"), "2 1 0.0", "2 2 0.0"),
       "Bad input value for lcode(4): soil layer types must come before snow layer types (line 7 of column.in)"},
      {"negative node count", edit(kBase, "1 3 0.1", "-1 3 0.1"),
       "Bad input value for nnode(2): must be 0 or more (line 5 of column.in)"},
      {"no node at all",
       edit(edit(edit(edit(edit(kBase, "2 2 0.3", "0 2 0.3"), "1 3 0.1", "0 3 0.1"), "1 95 0.5", "0 95 0.5"),
                 "2 1 0.0", "0 1 0.0"),
            "2 0 0 1 400.", "0 0 0 1 400."),
       "ERROR: The initial profile holds no node (n = 0)"},
      {"zero thickness", edit(kBase, "275.0 0.001 100.", "275.0 0. 100."),
       "Bad input value for dzo of node 4: must lie between 1e-5 and 100 m (line 14 of column.in)"},
      {"negative water", edit(kBase, "270.0 0.04 150.", "270.0 0.04 -150."),
       "Bad input value for bwo of node 5: must lie between 0 and 1000 kg/m3 (line 15 of column.in)"},
      {"zero temperature", edit(kBase, "275.0 0.10 200.", "0.0 0.10 200."),
       "Bad input value for to of node 2: must lie between 150 and 350 K (line 12 of column.in)"},
      {"met period zero", edit(kBase, "0 3600. 0", "0 0. 0"),
       "Bad input value for dtmet: must lie between 1 and 86400 s (line 2 of column.in)"},
      // Values no computation can work with are caught where they enter.
      {"pressure negative", edit(kBase, "31 868.6", "31 -0.5"),
       "Bad input value for bp: must lie between 100 and 1200 mb (line 2 of column.in)"},
      {"viscosity left at 0 by a slash", edit(kBase, "0 0 3.67e5", "0 0 /"),
       "Bad input value for Eta0: must lie between 1000 and 1e12 kg-s/m2 (line 2 of column.in)"},
      // Positive, but so small that compaction empties nodes within a step.
      {"viscosity subnormal", edit(kBase, "0 0 3.67e5", "0 0 1e-320"),
       "Bad input value for Eta0: must lie between 1000 and 1e12 kg-s/m2 (line 2 of column.in)"},
      {"compaction limit above ice", edit(kBase, "-1. 150.", "-1. 1000."),
       "Bad input value for rhocmax: must lie between 0 and 917 kg/m3 (line 2 of column.in)"},
      // A humidity height of 400 m puts the stability functions out of range.
      {"humidity measured 400 m up", edit(kBase, "2.0 2.0 2.0   heights", "2.0 2.0 400.   heights"),
       "Bad input value for hgt: must lie above 0 and at most 100 m (line 3 of column.in)"},
      // No step fits into a met period shorter than the minimum step.
      {"met period below the minimum step", edit(kBase, "0 3600. 0", "0 4. 0"),
       "Bad input value for dtmin: must be at most the met period dtmet (line 8 of column.in)"},
      {"vapour factor negative", edit(kBase, "1.0 1.0 1.0 0.5", "1.0 1.0 1.0 -0.5"),
       "Bad input value for vfac(4): a factor, 0 to 1 (line 7 of column.in)"},
      {"minimum step 0", edit(kBase, "3 5. 5. 3000.", "3 0. 5. 3000."),
       "Bad input value for dtmin: must be at least 0.01 s (line 8 of column.in)"},
      {"allowed error too small to meet", edit(kBase, "0.05 0.05           step", "0.05 1e-300 step"),
       "Bad input value for errtallowd: must be at least 1e-6 K (line 8 of column.in)"},
      {"ssrsnow one", edit(kBase, "0.8 0.04", "0.8 1.0"),
       "Bad input value for ssrsnow: must be 0 or more and below 1 (line 2 of column.in)"},
      {"user soil without pores", edit(kBase, "'Peat loam' 1500. 300.", "'Peat loam' 1500. 1500."),
       "Bad input value for rhodry of soil code 95: must be above 0 and below rhosol (line 9 of column.in)"},
      {"user soil solids density zero", edit(kBase, "'Peat loam' 1500.", "'Peat loam' 0."),
       "Bad input value for rhosol of soil code 95: must lie between 100 and 10000 kg/m3 (line 9 of "
       "column.in)"},
      {"user soil heat capacity subnormal", edit(kBase, "300. 1900. 0.06", "300. 1e-310 0.06"),
       "Bad input value for cpsol of soil code 95: must lie between 10 and 10000 J/kg/K (line 9 of "
       "column.in)"},
      {"user soil emissivity above 1", edit(kBase, "0.1 0.2 0.95", "0.1 0.2 1.5"),
       "Bad input value for em of soil code 95: a fraction, 0 to 1 (line 9 of column.in)"},
      {"user soil negative plasticity", edit(kBase, "0.06 2 0.1", "0.06 2 -0.1"),
       "Bad input value for plast of soil code 95: must be 0 or more (line 9 of column.in)"},
      {"file ends before the user soil", kBase.substr(0, kBase.find("3 5. 5.")) + "3 5. 5. 3000. 1000. 0.05 0.05\n",
       "ERROR: End of column.in found before the description of soil code 95"},
  };
  for (const Case& k : cases) EXPECT_EQ(stop_message(k.text), k.message) << k.what;

  // Bound water that does not fit in the pores: console line, then a silent
  // stop. bwmin = 2000*0.75*0.9 = 1350 > 917*0.95*(1 - 2000/2100) = 41.5.
  std::string console;
  EXPECT_EQ(stop_message(edit(kBase, "'Peat loam' 1500. 300. 1900. 0.06 2 0.1",
                              "'Peat loam' 2100. 2000. 1900. 0.06 2 0.9"),
                         &console),
            "");
  EXPECT_NE(console.find("Minimum water content for this soil type exceeds saturation.  Either lower "
                         "the plasticity index or increase the porosity and restart the program"),
            std::string::npos)
      << console;
}

// The derived constants of the fixture, worked out from the formulas.
TEST(CalconstantDerived, SoilAndSnowConstants) {
  Loaded m;
  load(m, kBase);
  const LayerTypes& lt = m.lt;
  const double rel = 1e-13;
  auto near = [&](double got, double want) { EXPECT_NEAR(got, want, std::fabs(want) * rel + 1e-300); };

  // Clay, plast 0.2: afree = 0.2f/(0.2 + 0.01f) = 0.20000000298/0.20999999978
  near(lt.afree(1), 0.9523809675862188);
  // abnd = 0.01f/(0.2 + 0.1f) = 0.00999999978/0.30000000149
  near(lt.abnd(1), 0.03333333242270682);
  near(lt.abnd43(1), 0.010727657988337238);   // abnd^1.3333333730697632
  near(lt.abnd13(1), 0.3218297919378758);     // abnd^(1/3)
  near(lt.abnd23(1), 0.3218297919378758 * 0.3218297919378758);
  EXPECT_DOUBLE_EQ(lt.bwmin(1), 150.0);       // 1000*0.75*0.2
  EXPECT_DOUBLE_EQ(lt.cvdry(1), 800000.0);    // 1000*800
  near(lt.vsolid(1), 1000.0 / 2700.0);
  // fine texture: ks = 7.7f^0.3 * 2^0.7 = 2.99687; kspow = ks^(1000/2700)
  near(lt.kspow(1), 1.5015637732998866);
  near(lt.ksatu(1), 1.0539872428139647);      // 0.57f^(1 - 0.37037) * kspow
  // Cd = (0.4/ln(2/0.01))^2 = (0.4/5.298317)^2; Ce = Ch = Cd (ratios 1)
  near(lt.Cd(1), 0.005699595634173114);
  near(lt.Ce(1), 0.005699595634173114);
  near(lt.logz0(1), std::log(200.0));
  near(lt.logze(1), 5.2983174454991175);      // sqrt(Cd)*0.4f/Ce
  // w = ((1 - 0.37037)*917 + 150)/2 = 363.685; g = a^2 (w*2117 + 8e5)/333500
  // tfrz = 273.15 - (2w/g)^0.33333; tthaw = 273.15 - (w*4212.7 + 8e5)/(2*333500*w*a^2)
  near(lt.tfrz(1), 267.60659525550875);
  near(lt.tthaw(1), 273.1394007857239);

  // Sand, coarse with quartz 0.1 < 0.2: ks = 7.7f^0.1 * 3^0.9 = 3.29654
  near(lt.ksatu(2), 1.61264605277384);        // 0.57f^(1 - 16/27) * ks^(16/27)
  EXPECT_DOUBLE_EQ(lt.bwmin(2), 60.0);        // 1600*0.75*0.05
  // Cd given as 0.002: z0 = 2*exp(-0.4/sqrt(0.002)) = 2*exp(-8.94427)
  near(lt.z0(2), 0.0002609648772972563);
  EXPECT_DOUBLE_EQ(lt.Ce(2), 0.001);          // Cd/cdce = 0.002/2
  EXPECT_DOUBLE_EQ(lt.Ch(2), 0.0005);         // Cd/cdch = 0.002/4
  near(lt.logze(2), 17.88854408655839);       // 0.0447214*0.4f/0.001
  near(lt.logzh(2), 35.77708817311678);

  // User soil: vsolid = 300/1500, bwmin = 300*0.75*0.1, cvdry = 300*1900
  near(lt.vsolid(3), 0.2);
  EXPECT_DOUBLE_EQ(lt.bwmin(3), 22.5);
  EXPECT_DOUBLE_EQ(lt.cvdry(3), 570000.0);

  // Snow: afree = asnow, no bound water, Cd 999 left for the turbulent step.
  EXPECT_EQ(lt.afree(4), 100.0);
  EXPECT_EQ(lt.abnd(4), 0.0);
  EXPECT_EQ(lt.bwmin(4), 0.0);
  EXPECT_EQ(lt.cvdry(4), 0.0);
  EXPECT_EQ(lt.Cd(4), 999.0);
  EXPECT_EQ(lt.z0(4), 0.001);
  // w = 1, g = 1e4*2117/333500 = 63.478; tfrz = 273.15 - (2/g)^0.33333
  near(lt.tfrz(4), 272.83415549129904);
  near(lt.tthaw(4), 273.14999936841076);      // 273.15 - 4212.7/(2*333500*1e4)
  near(lt.flfrz(4), 0.0010014244895186243);   // 1/((100*0.31584)^2 + 1)
  EXPECT_EQ(lt.tfrzsn, lt.tfrz(4));
  EXPECT_EQ(lt.tthawsn, lt.tthaw(4));

  // Vapour constants: lsrv = 2838000/461.296, cvice = exp(lsrv/273.15f)*613.68/461.296
  near(lt.lsrv, 6152.231972529569);
  near(lt.cvice, 8048141482.208884);
  near(lt.cvwat, 570454883.9502814);
  near(lt.ssdry, -0.04 / 0.96);
}

TEST(CalconstantDerived, NodesOfTheFixture) {
  Loaded m;
  load(m, kBase);
  const Column& c = m.c;
  const int types[] = {0, 1, 1, 2, 3, 4, 4};
  const char* names[] = {"", "   Clay   ", "   Clay   ", "   Sand   ", "Peat loam ", "   Snow   ",
                         "   Snow   "};
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(c.ltype(i), types[i]) << i;
    EXPECT_EQ(c.layername(i), names[i]) << i;
  }
  // Soil water limits: Clay 100 raised to bwmin 150 with a warning; Sand 400
  // cut to 917*0.95f*(1 - 1600/2700) silently; snow above ice density cut.
  EXPECT_EQ(c.bwo(1), 150.0);
  EXPECT_EQ(c.bwo(2), 200.0);
  EXPECT_NEAR(c.bwo(3), 354.91295850939224, 1e-11);
  EXPECT_EQ(c.bwo(4), 100.0);
  EXPECT_EQ(c.bwo(5), 150.0);
  EXPECT_EQ(c.bwo(6), 917.0);
  const std::string con = m.console.str();
  const std::string low = "**warning. water content is below minimum for this soil type. Decrease "
                          "plasticity index to decrease water content**";
  ASSERT_NE(con.find(low), std::string::npos) << con;
  EXPECT_EQ(con.find(low, con.find(low) + 1), std::string::npos);  // node 1 only
  EXPECT_EQ(con.find("roughness length"), std::string::npos);

  // Soil grains fixed, snow grains as read; residual saturation of snow.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(c.do_(i), 0.0001);
  EXPECT_EQ(c.do_(5), 0.001);
  EXPECT_EQ(c.ssr(5), 0.04);
  EXPECT_EQ(c.ssr(6), 0.04);
  EXPECT_EQ(c.ssr(1), 0.0);

  // Heights from dzo = 0.1, 0.1, 0.1, 0.001, 0.04, 0.02: mid-points
  // 0.05, 0.15, 0.25, 0.3005, 0.321, 0.351; ground at 0.301; snow 0.06 m.
  const double z[] = {0, 0.05, 0.15, 0.25, 0.3005, 0.321, 0.351};
  for (int i = 1; i <= 6; ++i) EXPECT_NEAR(c.z(i), z[i], 1e-14) << i;
  EXPECT_NEAR(c.zsoil, 0.301, 1e-14);
  EXPECT_NEAR(c.hsnow, 0.06, 1e-14);
  EXPECT_EQ(c.nold, 6);
  EXPECT_EQ(c.toff(1), 0.0);
  EXPECT_EQ(c.tfac(1), 1.0);
}

TEST(CalconstantDerived, SnowDragGivenWarns) {
  Loaded m;
  load(m, edit(kBase, "2 1 0.0 0.001 999.", "2 1 0.0 0.001 0.0025"));
  EXPECT_NE(m.console.str().find(" Warning. You may want to input the roughness length instead\n"),
            std::string::npos)
      << m.console.str();
  // sqrt(0.0025) = 0.05; logz0 = 0.4/0.05 = 8; z0 = 2*exp(-8)
  EXPECT_DOUBLE_EQ(m.lt.sqcd(4), 0.05);
  EXPECT_DOUBLE_EQ(m.lt.logz0(4), 8.0);
  EXPECT_DOUBLE_EQ(m.lt.z0(4), 2.0 * std::exp(-8.0));
  EXPECT_EQ(m.lt.Ce(4), 0.0);  // not computed for snow
}

}  // namespace
}  // namespace talvern
