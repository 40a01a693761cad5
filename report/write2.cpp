#include "report/write2.h"

#include <string>

#include "report/write.h"
#include "textio/fixedwrite.h"

namespace talvern {

void write2(std::ostream& report, const Column& c, const LayerTypes& lt, const RunConfig& cfg,
            const MetState& met, const StepCtl& st, const PeriodDiagnostics& pd) {
  const bool printtime = isprinttime(cfg.pinv, st.iper);
  if (!printtime && cfg.ioutfmt == 2) return;

  // With ioutfmt = 2 the profile stops at the top soil node (node 1 when the
  // column has none).
  int lowest = cfg.ioutfmt == 2 ? c.nsoil : 1;
  if (lowest < 1) lowest = 1;

  // Rain takes precedence over snowfall in the flag of the compact report.
  std::string pflag = " ";
  if (met.snowrateo > 0.0) pflag = "S";
  if (met.rainrateo > 0.0) pflag = "R";

  const SnowTotals& s = pd.snow;
  fwrite(report,
         "(I2,I4,1X,I3,I3,2X,F11.3,F11.3,F11.3,2X,I4,1X,A1,I7,1X,A1,'|',F11.3,F11.3,F11.3,"
         "F13.1)",
         {met.iyear, met.jday, met.ihour, met.imin, c.t(c.n), pd.tsg, met.tkair, c.n,
          std::string(1, nodephase(c, lt, c.n)), st.iter, pflag, s.swe, s.hs, pd.outflow, s.cc});

  if (cfg.pinv > 1e-12 && printtime) {
    fwrite(report, "('+')");
    int rows = 0;
    for (int i = c.n; i >= lowest; --i) {
      writeprofilerow(report, c, lt, i, c.bw(i), c.bl(i));
      if (++rows == 102 && i > lowest) report << "\n\n";
    }
    report << '\n';
  }
}

}  // namespace talvern
