#include "water/filtrate.h"

#include <algorithm>
#include <cmath>

#include "heat/tridiag.h"
#include "numerics/vexp.h"
#include "textio/stop.h"
#include "water/fa.h"
#include "water/fssest.h"

namespace talvern {

void filtrate(Column& c, const LayerTypes& lt, const PhysConst& pc, const MetState& met,
              const SfcFlux& sf, const StepCtl& st, int nb, int nt) {
  if (nb < 1 || nt < nb || nt > c.n) return;  // no stretch to solve
  const int n = c.n;
  const double dt = st.dt;
  const double lf = pc.lf;
  const bool thin = c.mass(n) < 80.0 * pc.dzmin;  // top node too thin to hold water

  // Row j of the system is node nb + j - 1; the sub-diagonal stays zero, so
  // each node depends only on the node above.
  SolveArr b, cc, r;  // rows of the system, written before they are read
  SolveArr km;  // conductivity of each row's matrix, fa without its saturation gate
  // d and bi stay fixed through the solve: the rows' exps in one batch.
  const int rows = nt - nb + 1;
  for (int j = 1; j <= rows; ++j) {
    const int i = nb + j - 1;
    km(j) = fa_exponent(c.bi(i), lt.rhodry(c.ltype(i)));
  }
  vexp(&km(1), &km(1), static_cast<std::size_t>(rows));
  for (int j = 1; j <= rows; ++j) km(j) = fa_matrix_of(c.d(nb + j - 1), km(j));
  double ak_up = 0.0, g_up = 0.0, h_up = 0.0;  // outflow linearisation of node i+1

  for (int i = nt; i >= nb; --i) {
    const int j = i - nb + 1;
    const double rhodry = lt.rhodry(c.ltype(i));
    const double sso = c.sso(i);
    const double sr1 = 1.0 - c.ssr(i);
    const double cpor = 1000.0 * c.por(i) * sr1;  // liquid per unit effective saturation
    const double du = (c.uo(i + 1) - c.uo(i)) / 2.0;
    const double dzdt = c.dzo(i) / dt;
    const double s = sr1 * sso + c.ssr(i);  // old liquid saturation of the pores

    if (sso >= 1.0) stop("Saturated flow not allowed in talvern.89");

    // Melt supply: liquid made by the node's net heat gain (less what the
    // water already present takes), plus liquid squeezed out while it shrinks.
    double sm = 0.0;
    if (i < n) {
      sm = (1.0 - 1.0959 * s) *
               (2.0 * (du * c.hliqo(i) + c.bbo(i)) + (c.sabs(i) - c.sabso(i)) / 2.0) / lf -
           1000.0 * s * c.dzo(i) * c.compr(i);
    } else if (!thin) {
      sm = (1.0 - 1.0959 * s) *
               (sf.qtop1 * c.to(n) + 0.5 * c.sabs(n) +
                (0.5 * (c.u(n + 1) - c.uo(n)) + du) * c.hliqo(n) + sf.qtop0 + c.bbo(n) -
                sf.qnboto) /
               lf -
           1000.0 * s * c.dzo(n) * c.compr(n);
    }

    // Inflow across the upper face at the new level.
    if (i == n) {
      cc(j) = 0.0;
      r(j) = -c.u(n + 1) / 2.0;  // half the rain input
    } else if (i < nt) {
      cc(j) = -ak_up * g_up / 2.0;
      r(j) = ak_up * h_up / 2.0;
    } else {
      cc(j) = 0.0;  // the node above is dry: no new inflow
      r(j) = 0.0;
    }

    // Outflow ak*ss^3 made linear, g*ss + h: the tangent at sso inside the
    // stretch, a secant through the estimated new saturation at its ends.
    const double ak = fa_flows(rhodry, sso) ? km(j) : 0.0;
    double g, h;
    if (i > nb && i < nt) {
      g = 3.0 * (sso * sso);
      h = -2.0 * (sso * sso * sso);
    } else {
      const double fss = fssest(sso, ak, du, c.uo(i + 1), sm, cpor, dzdt);
      g = fss * fss;
      h = 0.0;
    }

    b(j) = cpor * dzdt + ak * g / 2.0;
    r(j) = r(j) - du + cpor * dzdt * sso + sm - ak * h / 2.0;

    if (thin && i == n) {
      // Prescribed saturation: the one whose outflow drains the liquid held
      // above the residual water. A node that cannot drain is left full.
      const double excess = std::max(
          0.0, (met.flprcp * c.mass(n) - 1000.0 * c.por(n) * c.ssr(n) * c.dzo(n)) / dt);
      b(j) = 1.0;
      if (ak > 0.0)
        r(j) = std::pow(excess / ak, 1.0 / 3.0);
      else
        r(j) = excess > 0.0 ? 1.0 : 0.0;
    }

    ak_up = ak;
    g_up = g;
    h_up = h;
  }

  // With no sub-diagonal the forward sweep of the Thomas algorithm leaves
  // every row as it is: back substitution alone solves the system. Each
  // node's saturation and outflow are formed as soon as its unknown is known,
  // overlapping the chain of divisions of the rows below.
  auto to_saturation = [&](int j, double xj) {
    const int i = nb + j - 1;
    const double ssdry = -c.ssr(i) / (1.0 - c.ssr(i));  // saturation of a dry node
    const double ss = std::max(xj, ssdry);
    if (ss > 0.0) {
      const double ak = fa_flows(lt.rhodry(c.ltype(i)), ss) ? km(j) : 0.0;
      c.u(i) = -ak * (ss * ss * ss);
    } else {
      c.u(i) = 0.0;
    }
    // Keep every node just short of saturation.
    c.ss(i) = ss > 0.9999 ? 0.99999 : ss;
  };
  double xup = r(rows) / b(rows);  // solution of row j+1
  to_saturation(rows, xup);
  for (int j = rows - 1; j >= 1; --j) {
    xup = (r(j) - cc(j) * xup) / b(j);
    to_saturation(j, xup);
  }
}

}  // namespace talvern
