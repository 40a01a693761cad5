#include "heat/fbb.h"

namespace talvern {

void fbb(Column& c, Level lv, double qs, double& qnbot) {
  const bool old = lv == Level::old_level;
  const NodeArr<double>& T = old ? c.to : c.t;
  NodeArr<double>& bbout = old ? c.bbo : c.bb;
  const NodeArr<double>& akn = c.akn;
  const NodeArr<double>& acv = c.acv;
  const NodeArr<double>& sabs = c.sabs;
  const int n = c.n, nsoil = c.nsoil;
  double qlow = 0.0;  // flux into the current node across its lower face
  for (int j = 1; j <= n; ++j) {
    double qup = 0.0;  // flux into the current node across its upper face
    if (j == n) {
      qnbot = qlow;
    } else if (j > nsoil) {
      // Snow: conduction plus the heat of the water percolating from above.
      qup = (T(j + 1) - T(j)) * akn(j + 1) + acv(j + 1) * T(j + 1);
    } else {
      qup = (T(j + 1) - T(j)) * akn(j + 1);
    }
    // The water leaving the lowest snow node takes its heat out of the snow.
    if (j == nsoil + 1) qlow += acv(j) * T(j);
    bbout(j) = qup - qlow + 0.5 * sabs(j);
    qlow = qup;
  }
  bbout(n) += qs;
}

}  // namespace talvern
