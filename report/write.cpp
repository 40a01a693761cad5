/*
 * Writes the main text report, one call of write per met period. The first period gives the header
 * from writeheader: the run's settings, a legend, the initial state and the file names. Later
 * periods give one line each, and at print times the full node profile and a column heading come
 * before it. nodephase supplies the phase letter for both the profile rows and the period lines.
 */
#include "report/write.h"

#include <cmath>

#include "textio/fixedwrite.h"

namespace talvern {

namespace {

void blank(std::ostream& report) { report << '\n'; }

// A fixed-length text field: the first w characters, padded with blanks on
// the right, as the stored names are.
std::string fixedtext(const std::string& s, std::size_t w) {
  // Longer text is cut and shorter text filled up: with w = 10, "snow" gains six blanks. The fixed
  // width keeps the columns in line.
  std::string r = s.substr(0, w);
  r.resize(w, ' ');
  return r;
}

// Lists the nodes from the surface down. The water columns bw and bl are filled from bwo and blo,
// the stored old values, while the other columns come from the current state.
void writeprofile(std::ostream& report, const Column& c, const LayerTypes& lt) {
  blank(report);
  fwrite(report,
         "(2X,'i',1X,'P',5X,'dz(i) ',6X,'z(i) ',6X,'t(i) ',7X,'bt(i) ',6X,'bw(i) ',6X,"
         "'bl(i) ',6X,'ct(i) ',4X,'thk(i) ',4X,'d(i)  ',1X,'layer')");
  fwrite(report,
         "(11X,'(m)',8X,'(m)',8X,'(K)',8X,'(kg/m^3)',4X,'(kg/m^3)',4X,'(kg/m^3)',3X,"
         "'(J/kg-K)',3X,'(W/m-K)',4X,' (m)  ')");
  blank(report);
  int rows = 0;
  for (int i = c.n; i >= 1; --i) {
    writeprofilerow(report, c, lt, i, c.bwo(i), c.blo(i));
    // Two blank lines break a long table once, after row 102; the test on i leaves them out when
    // that row is the last.
    if (++rows == 102 && i > 1) {
      blank(report);
      blank(report);
    }
  }
  blank(report);
}

}  // namespace

// Not a pure print: it takes the column as non-const because it resets dest for each node while
// listing the initial state.
void writeheader(std::ostream& report, Column& c, const LayerTypes& lt, const RunConfig& cfg) {
  blank(report);
  fwrite(report,
         "('WARNING: DID YOU CONVERT PRECIP IN YOUR OLD',' MET FILES TO SNOW WATER EQUIV (M/HR)')");
  blank(report);
  blank(report);
  fwrite(report, "(20X,'Results of ZOLAN Snow Temperature Model:REV4')");
  blank(report);
  fwrite(report, "(2X,'Input Data for This Run:')");
  blank(report);
  fwrite(report, "(5X,'Number of Nodes n=',I3)", {c.n});

  fwrite(report, "(5X,'Number of Layer Types ln=',I4)", {lt.ln});
  fwrite(report, "(5X,'Major Print-Out Interval pinv=',F6.1,' (hr)')", {cfg.pinv});
  fwrite(report, "(5X,'Met Instrument Height above Surface ')");
  // Heights are indexed from 1: air temperature, wind speed, humidity. write_header of the budget
  // table uses the same order.
  fwrite(report, "(10X,'Air Temperature   ',F6.2,' (m)')", {cfg.hgt[1]});
  fwrite(report, "(10X,'Wind Speed        ',F6.2,' (m)')", {cfg.hgt[2]});
  fwrite(report, "(10X,'Relative Humidity ',F6.2,' (m)')", {cfg.hgt[3]});
  fwrite(report, "(5X,'Minimum Time Step dtmin= ',F6.1,' (s) ')", {cfg.dtmin});
  fwrite(report, "(5X,'Maximum Time Step dtmax= ',F6.1,' (s)')", {cfg.dtmax});
  fwrite(report, "(5X,'Minimum Time Step if Water Flow Present dtsmin= ',F6.1,' (s)')",
         {cfg.dtsmin});
  fwrite(report, "(5X,'Maximum Time Step for Saturation Criteria dtssmax= ',F6.1,' (s)')",
         {cfg.dtssmax});
  fwrite(report, "(5X,'Max. Allowed Nodal Change in Saturation ')");
  fwrite(report, "(10X,'per Time Step ','dssallowed=',1P,E11.4)", {cfg.dssallowed});
  fwrite(report, "(5X,'Maximum Allowed Error in Temperature Estimation ')");
  fwrite(report, "(10X,'per Time Step errtallowd=',1P,E11.4)", {cfg.errtallowd});
  fwrite(report, "(5X,'Number of Consecutive Satisfactory Iterations Before ')");
  fwrite(report, "(10X,'Time Step Increase ','ngoodmin=',I5)", {cfg.ngoodmin});

  // The echo words the radiation options by the threshold 3 only.
  freewrite(report, {cfg.isolar < 3 ? "     Solar Radiation is Measured"
                                    : "     Solar Radiation is Estimated"});
  freewrite(report, {cfg.ilwrad < 3 ? "     Longwave Radiation is Measured"
                                    : "     Longwave Radiation is Estimated"});

  // Both the option and a positive angle are needed; with a slope of 0 nothing about an adjustment
  // is printed.
  if (cfg.islope > 0 && cfg.slope > 0.0) {
    fwrite(report, "(5X,'Radiation adjusted for slope of elevation of',F4.0,' degrees, at an')",
           {cfg.slope});
    fwrite(report,
           "(6X,' azimuthal angle of',F4.0,' degrees',' counterclockwise from North.')",
           {cfg.azim});
  }

  // The surface properties below (emissivity, roughness, drag ratios, windless coefficients) are
  // those of the top node's layer type. They describe the surface at the start, which is soil if
  // the run begins without snow.
  const int ktop = c.ltype(c.n);
  fwrite(report, "(5X,'Barometric Pressure (mb) bp=',F6.1)", {cfg.bp});
  fwrite(report, "(5X,'Surface Node Extinction Coefficient bext=',F6.2,' (1/m)')", {cfg.bext});
  fwrite(report, "(5X,'Surface Emissivity em=',F11.4)", {lt.em(ktop)});
  fwrite(report, "(5X,'Residual Saturation for Snow is',F6.3)", {cfg.ssrsnow});

  // An albedo below 1 is a fixed value; 1 or more asks for an estimate. The wording then goes by
  // islope first, so a sloped run with isolar = 2 gets the text for slopes.
  if (cfg.albedo < 1.0) {
    fwrite(report, "(5X,'Surface Albedo=',F11.4)", {cfg.albedo});
  } else {
    if (cfg.islope > 0)
      fwrite(report, "(5X,'Surface Albedo is estimated for sloped surfaces')");
    else if (cfg.isolar == 2)
      fwrite(report, "(5X,'Surface Albedo is estimated for bad data points')");
    else
      fwrite(report, "(5X,'Surface Albedo is estimated')");
    fwrite(report, "(7X,'WARNING:ESTIMATED ALBEDOS ARE ONLY VALID FOR CLEAR SKIES')");
  }

  // One number carries three options: 0 or less reads the density from the met file, up to 950 is
  // the density itself, and more asks for an estimate. So 100 prints as a fixed value and 999 as
  // estimated.
  if (cfg.rhonew <= 0.0)
    freewrite(report, {"     New Snow Density is Input From Metfile"});
  else if (cfg.rhonew <= 950.0)
    fwrite(report, "(5X,'New Snow Density has a Fixed Value of',F4.0,'(kg/m3)')", {cfg.rhonew});
  else
    freewrite(report, {"     New Snow Density is Estimated from Temperature"});

  fwrite(report, "(5X,'Upper Limit on Destructive Metamorphism Compaction is',F4.0,'(kg/m3)')",
         {cfg.rhocmax});
  fwrite(report, "(5X,'The Viscosity Coefficient Eta0 Is',G11.4,'(kg-s/m2)')", {cfg.Eta0});

  // Note the sense of the switch: 1 is off, 0 is on, and any other value means a minimum.
  if (cfg.istab == 1)
    freewrite(report, {"     Stability Correction for Stable Conditions is", " Off."});
  else if (cfg.istab == 0)
    freewrite(report, {"     Stability Correction for Stable Conditions is", " On."});
  else
    freewrite(report, {"     Stability Correction for Stable Conditions has", " a minimum."});
  freewrite(report, {"     Corrections are Computed in ZUDOR3 (Nov, 1996)"});

  // z0 is held in metres and printed in centimetres: 0.001 appears as 0.10.
  fwrite(report, "('     Rougnhness length and Cd are',F5.2,' (cm) and',F8.5)",
         {100.0 * lt.z0(ktop), lt.Cd(ktop)});
  fwrite(report, "('     Ratio Cd/Ch is ',F4.2)", {lt.cdch(ktop)});
  fwrite(report, "('     Ratio Cd/Ce is ',F4.2)", {lt.cdce(ktop)});
  fwrite(report,
         "('     Windless Convection Coefficent for Sensible Heat is',F5.2,' (J/K m3)')",
         {lt.cwsen(ktop)});
  fwrite(report, "('     Windless Convection Coefficent for Latent Heat is',F5.2,' (W/m2 mb)')",
         {lt.cwlat(ktop)});
  blank(report);

  // Legend
  fwrite(report, "(5X,'LEGEND : ')");
  // The legend is fixed text. It explains tm, tmsg and the rms error even when itm is below 1 and
  // write leaves those columns out.
  fwrite(report, "(15X,'P = Nodal Phase where ')");
  fwrite(report, "(20X,'T = Thaw')");
  fwrite(report, "(20X,'M = Melt')");
  fwrite(report, "(20X,'F = Frozen ')");
  fwrite(report, "(15X,'dz = Nodal Thickness (m) ')");
  fwrite(report, "(15X,'z = Distance From Nodal ','Mid-Point to Ground Surface')");
  fwrite(report, "(15X,'t = Nodal Temperature (K)')");
  fwrite(report, "(15X,'bt = Nodal Bulk Total ','Density (kg/m^3)')");
  fwrite(report, "(15X,'bw = Nodal Bulk Water Density (kg/m^3)')");
  fwrite(report, "(15X,'bl = Nodal Bulk Liquid Density (kg/m^3)')");
  fwrite(report, "(15X,'ct = Nodal Effective Specific Heat (J/kg-K)')");
  fwrite(report, "(15X,'thk = Nodal Effective Thermal Conductivity (W/m-K)')");
  fwrite(report, "(15X,'tm = Measured Surface Temperature (K) (if Available)')");
  fwrite(report, "(15X,'t(n) = Predicted Surface Temperature (K)')");
  fwrite(report,
         "(15X,'tmsg = Measured Snow/Ground Interface Temperature  (K)','(if Available)')");
  fwrite(report, "(15X,'t(sg) = Predicted Snow/Ground Interface Temperature (K) ')");
  fwrite(report, "(15X,'tkair = Air Temperature (K)')");
  fwrite(report, "(15X,'rms error is based on t(n)-tm ')");
  blank(report);
  fwrite(report, "(5X,'NOTE : Nodes Numbered in Decreasing Order from Surface')");
  blank(report);
  blank(report);

  // Initial conditions as read from the parameter file
  blank(report);
  fwrite(report, "(10X,'INITIAL CONDITIONS FROM FILE :',A14)", {fixedtext(cfg.fname[1], 14)});
  blank(report);
  fwrite(report,
         "(11X,'Temperature',4X,'Nodal Thickness',1X,'Bulk Water Density',"
         "'  Grain Diameter','    Layer Type')");
  fwrite(report,
         "(11X,'    (k)    ',4X,'      (m)      ',1X,'    (kg/m^3)      ','      (mm)      ')");
  blank(report);
  // Lists to, dzo and bwo, the stored old values, from the top node down.
  for (int i = c.n; i >= 1; --i) {
    const std::string name = fixedtext(c.layername(i), 10);
    // In this listing dest serves as a flag: 900 or more marks a grain diameter that did not come
    // from the file. That line prints "na" as literal text, so its value list has one entry fewer.
    if (c.dest(i) < 900.0) {
      fwrite(report,
             "('     ',I3,'     ',F6.1,'          ',F7.3,'          ',F7.2,'          ',"
             "F8.6,8X,A10)",
             {i, c.to(i), c.dzo(i), c.bwo(i), c.d(i), name});
    } else {
      // The grain diameter was estimated at start-up: not available from the file.
      fwrite(report,
             "('     ',I3,'     ',F6.1,'          ',F7.3,'          ',F7.2,"
             "'             na   ',8X,A10)",
             {i, c.to(i), c.dzo(i), c.bwo(i), name});
    }
    // Cleared once the flag has been read, so a second call would list all diameters as if they
    // came from the file.
    c.dest(i) = 0.0;
  }

  blank(report);
  fwrite(report, "(' I/O File Names: ')");
  blank(report);
  // The names sit at indices 1 to 6 of fname, and each is cut to 12 characters here.
  for (int i = 1; i <= 6; ++i)
    fwrite(report, "('          ',A12)", {fixedtext(cfg.fname[static_cast<std::size_t>(i)], 12)});
}

// Period 2 counts as a print time for any pinv, since period 1 writes only the header. Otherwise
// iper must be a multiple of pinv: with pinv = 24, iper = 48 gives 2.0 and prints, while iper = 50
// gives 2.083 and does not. The small tolerance absorbs rounding just above a whole number.
bool isprinttime(double pinv, int iper) {
  if (pinv == 99.0 || iper == 2) return true;
  if (pinv == 0.0) return false;  // no interval: the ratio does not exist
  const double x = static_cast<double>(iper) / pinv;
  return x - std::floor(x) < 1e-7;
}

// The melt zone includes both of its limits: exactly tthaw or tfrz gives 'M'. The order of the
// tests matters, as the second relies on the first having taken the thawed nodes.
char nodephase(const Column& c, const LayerTypes& lt, int i) {
  const int k = c.ltype(i);
  if (c.t(i) > lt.tthaw(k)) return 'T';
  if (c.t(i) >= lt.tfrz(k)) return 'M';
  return 'F';
}

// The caller passes the water densities, so it decides whether old or current values are shown.
// Height is printed relative to zsoil: z = 0.75 with zsoil = 0.5 gives 0.25.
void writeprofilerow(std::ostream& report, const Column& c, const LayerTypes& lt, int i,
                     double bwi, double bli) {
  const std::string name = fixedtext(c.layername(i), 10);
  fwrite(report, "(I3,1X,A1,3X,F8.5,3X,F8.5,4X,F8.3,2X,F10.4,2X,F10.4,2X,F10.4,3X,F8.1,3X,"
                 "F8.5,1X,F8.6,A10)",
         {i, std::string(1, nodephase(c, lt, i)), c.dz(i), c.z(i) - c.zsoil, c.t(i), c.bt(i), bwi,
          bli, c.ct(i), c.thk(i), c.d(i), name});
}

void write(std::ostream& report, Column& c, const LayerTypes& lt, const RunConfig& cfg,
           const MetState& met, const StepCtl& st, const RunStats& rs,
           const PeriodDiagnostics& pd) {
  // The header stands in place of the first period's line, so the listed periods begin with the
  // second.
  if (st.iper == 1) {
    writeheader(report, c, lt, cfg);
    return;
  }

  // A pinv of practically zero turns off the profiles and the column headings, even in period 2;
  // the period lines are still written.
  if (cfg.pinv > 1e-12 && isprinttime(cfg.pinv, st.iper)) {
    writeprofile(report, c, lt);
    blank(report);
    blank(report);
    // The same test on itm selects the line form further down, so the heading and the line have to
    // be changed together.
    if (cfg.itm < 1) {
      fwrite(report,
             "(2X,'date-time',9X,'t(n)',7X,'t(sg)',6X,'tkair',4X,1X,'nodes',1X,'calc-iter')");
    } else {
      fwrite(report,
             "(2X,'date-time',9X,'tm',9X,'t(n)',6X,'tmsg',7X,'t(sg)',6X,'tkair',4X,"
             "' t(n)-tm ',3X,'rms error',1X,'nodes',1X,'calc-iter')");
    }
    blank(report);
  }

  // Snowfall takes precedence over rain in the flag of the full report.
  const std::string pflag = met.snowrateo > 0.0 ? "S" : (met.rainrateo > 0.0 ? "R" : " ");
  // The phase letter of the top node, printed directly after the node count.
  const std::string ptop(1, nodephase(c, lt, c.n));
  const double tsg = pd.tsg;
  // Without measured temperatures the line has 11 values. With them it has 15: tm and tmsg stand
  // before the predicted temperatures they belong to, and terr and rmserr follow tkair.
  if (cfg.itm < 1) {
    fwrite(report, "(I2,I3,1X,I3,I3,2X,F11.3,F11.3,F11.3,2X,I4,1X,A1,I7,1X,A1)",
           {met.iyear, met.jday, met.ihour, met.imin, c.t(c.n), tsg, met.tkair, c.n, ptop,
            st.iter, pflag});
  } else {
    fwrite(report,
           "(I2,I3,1X,I3,I3,2X,F11.3,F11.3,F11.3,F11.3,F11.3,3X,F7.3,5X,F7.3,2X,I4,1X,A1,I7,"
           "1X,A1)",
           {met.iyear, met.jday, met.ihour, met.imin, met.tm, c.t(c.n), met.tmsg, tsg,
            met.tkair, rs.terr, rs.rmserr, c.n, ptop, st.iter, pflag});
  }
}

}  // namespace talvern
