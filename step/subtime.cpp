#include "step/subtime.h"

namespace talvern {

void subtime(MetState& met, const StepCtl& st, const RunConfig& cfg) {
  const double dtmet = cfg.dtmet;
  if (!is_rejected(st.outcome) && st.nstep <= 1) {
    // At the onset of precipitation the new air temperature applies at once.
    if (met.ionset == 1) met.tkairo = met.tkair;
    met.dtkair = (met.tkair - met.tkairo) / dtmet;
    met.dqli = (met.qli - met.qlio) / dtmet;
    met.drh = (met.rh - met.rhold) / dtmet;
    met.dqsnet = (met.qsnet - met.qsneto) / dtmet;
    met.dwnsp = (met.wnsp - met.wnspo) / dtmet;
    if (met.ionset == 1) met.tprcpo = met.tprcp;
    met.dtprcp = (met.tprcp - met.tprcpo) / dtmet;
    // The precipitation rate is constant through the period.
    met.prcpo = met.prcp;
    met.dprcp = 0.0;
  }
  const double dt = st.dt;
  met.tkair = met.tkairo + met.dtkair * dt;
  met.tprcp = met.tprcpo + met.dtprcp * dt;
  met.wnsp = met.wnspo + met.dwnsp * dt;
  met.rh = met.rhold + met.drh * dt;
  met.qli = met.qlio + met.dqli * dt;
  met.qsnet = met.qsneto + met.dqsnet * dt;
  if (met.qsnet < 0.0) met.qsnet = 0.0;
  met.prcp = met.prcpo + met.dprcp * dt;
}

}  // namespace talvern
