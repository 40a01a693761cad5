/*
 * Writes the energy-budget table, one line per call, in a compact or a full form. The full form
 * joins its format from pieces and builds the value list under the same flags, and FluxSaved
 * carries the pending header from call to call.
 */
#include "report/flux.h"

#include <string>

#include "textio/fixedwrite.h"

namespace talvern {

namespace {

// Common tail of both line forms: energy terms, precipitation and met.
const char* const line_body =
    "F6.1,3X,'|',2X,F6.1,6X,F6.1,3X,3(2X,F6.1,4X),'|',1X,F5.3,1X,A1,1X,F6.2,2X,1X,F6.2,2X,1X,F5.0";

}  // namespace

void write_header(const RunConfig& cfg, std::ostream& budget) {
  fwrite(budget, "(/,T12,'change in',T48,'*components*',T95,'*meteorological conditions*')");
  fwrite(budget,
         "('date-time heat content net solar   net longw   heat from sensible     latent    ',"
         "' prcp ','   ',F4.2,'m    ',F4.2,'m',3X,F4.2,'m',4X,'cloud    cloud')",
         {cfg.hgt[1], cfg.hgt[2], cfg.hgt[3]});
  fwrite(budget,
         "(T11,'of snowpack  radiation  radiation      soil    heat transfr heat transfr',"
         "'      ','    temp     wnsp     rh    ceiling','   cover')");
  fwrite(budget,
         "(9X,6('  (w/m**2)  '),'   (m) ','   (degr c)  (m/s)    (%)  (1000m)  (frac)',/)");
}

void flux(const MetState& met, const StepCtl& sc, const RunConfig& cfg, const SfcFlux& sf,
          FluxSaved& saved, std::ostream& budget) {
  const double qsoil = 2.0 * sf.qgrnd;
  // Heat-content change of the snow cover.
  const double dh = met.qsnet + sf.qlwnet + qsoil + sf.qsen + sf.qlat;

  if (cfg.ibudget == 2) {
    const double day = met.jday + met.ihour / 24.0 + met.imin / 1440.0;
    // The compact line puts the soil flux after the turbulent fluxes, unlike the full one. Noon of
    // day 32 is written as 32.5000.
    fwrite(budget, "(F8.4,2X,6(F6.1,6X))", {day, met.qsnet, sf.qlwnet, sf.qsen, sf.qlat, qsoil, dh});
    return;
  }

  if (sc.init == 1) saved.header_due = true;
  // With half-hour periods the line at 0:00 writes the header and clears the flag, so 0:30 writes
  // none. The first line with another hour sets the flag again for the next midnight.
  if (saved.header_due && (met.ihour == 0 || sc.iper == 1)) {
    write_header(cfg, budget);
    saved.header_due = false;
  }
  if (met.ihour != 0) saved.header_due = true;

  const std::string letter = met.iptype == 1 ? "R" : met.iptype == 2 ? "S" : " ";
  const bool dated = met.ihour == 0 || met.ihour == 12;
  const bool cloudy = cfg.isolar != 0 || cfg.islope != 0;

  std::string format = dated ? "(I2,'/',I3,1X,I2,1X,I2," : "(7X,I2,1X,I2,";
  format += line_body;
  format += cloudy ? ",F9.2,F9.2)" : ",'**N/A***')";

  // Values must match the format's fields one for one: a dated line adds year and day, a cloudy
  // one ceiling and cloud fraction, while '**N/A***' is literal text and takes none.
  std::vector<FmtValue> values;
  if (dated) values.insert(values.end(), {met.iyear, met.jday});
  values.insert(values.end(), {met.ihour, met.imin, dh, met.qsnet, sf.qlwnet, qsoil, sf.qsen,
                               sf.qlat, met.prcp, letter, met.tkair - tfreeze_d, met.wnsp, met.rh});
  if (cloudy) values.insert(values.end(), {met.ceiling, 1.0 - met.fclear});
  fwrite(budget, format, values);
}

}  // namespace talvern
