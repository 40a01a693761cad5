#include "heat/diffusion.h"

#include <cmath>
#include <cstddef>

#include "numerics/vexp.h"

namespace talvern {

namespace {
constexpr double vliq_wet = 0.019999999552965164;  // 0.02 held in single precision
constexpr double tref = 273.1600036621094;         // 273.16 K held in single precision

// Vapour flux from node hi down to node lo through the face between them:
// the harmonic mean of the two diffusion terms over the distance of the
// centres, driven by the temperature difference.
double face_flux(double dvlo, double dvhi, double tlo, double thi, double dzlo, double dzhi) {
  return 2.0 * dvlo * dvhi * (thi - tlo) / (dzhi * dvlo + dzlo * dvhi);
}
}  // namespace

void diffusion(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
               const SfcFlux& sf) {
  const double cvice = lt.cvice, lsrv = lt.lsrv, cvwat = lt.cvwat, lvrv = lt.lvrv;
  const TypeArr<double>& vfac = lt.vfac;
  const int n = c.n;
  const int nsoil = c.nsoil;
  const int ktop = c.ltype(n);

  if (n <= nsoil) {
    // Bare soil: only the exchange of the top node with the air.
    const double L = (c.vliq(n) > vliq_wet || c.t(n) > tfreeze) ? pc.lv : pc.ls;
    c.vdiv(n) = (sf.hlat == 0.0) ? 0.0 : -(sf.eao - sf.eso * vfac(ktop)) * sf.hlato / L;
    return;
  }

  // Diffusion and storage terms of every node. The saturation vapour
  // density's exp is taken for all nodes in one batch first (over ice, or over
  // water in a wet node); nodes that carry no vapour discard theirs.
  double e[nd + 1];  // exp(-L/(rw T)) of node i at e[i - 1]
  for (int i = 1; i <= n; ++i) {
    const double to = c.to(i);
    e[i - 1] = c.vliq(i) > vliq_wet ? -lvrv / to : -lsrv / to;
  }
  vexp(e, e, static_cast<std::size_t>(n));
  const double dvref = (1000.0 / cfg.bp) * pc.dv0;  // diffusivity at tref (m^2/s)
  for (int i = 1; i <= n; ++i) {
    const int k = c.ltype(i);
    if (c.ss(i) >= 1.0 || c.por(i) <= 0.0 || lt.lcode(k) != 1) {
      // Saturated, solid or soil: no vapour moves through the node.
      c.dvap(i) = 0.0;
      c.vstor(i) = 0.0;
      continue;
    }
    const double to = c.to(i);
    const double q = to / tref;
    const double De = dvref * (q * q * q * q * q * q);
    const bool wet = c.vliq(i) > vliq_wet;
    const double cv = wet ? cvwat : cvice;
    const double lrv = wet ? lvrv : lsrv;
    // d(saturation vapour density)/dT
    const double s = cv * e[i - 1] * (lrv / to - 1.0) / (to * to);
    c.dvap(i) = De * s;
    c.vstor(i) = (c.epor(i) - c.vliq(i)) * s;
  }

  // Each face between snow nodes carries one flux, from node i+1 down to
  // node i: it is the upper-face flux of node i and the lower-face flux of
  // node i+1, computed once. A node of positive dvap is snow (dvap is 0
  // elsewhere). The lowest snow node exchanges no vapour with the soil, and
  // a face with a node of zero dvap carries none.
  double qbelow = 0.0;  // flux through the lower face of node i
  for (int i = nsoil + 1; i <= n; ++i) {
    c.vdiv(i) = qbelow;
    qbelow = 0.0;
    if (i <= n - 1 && c.dvap(i) > 0.0 && c.dvap(i + 1) > 0.0) {
      const double q = face_flux(c.dvap(i), c.dvap(i + 1), c.to(i), c.to(i + 1), c.dzo(i),
                                 c.dzo(i + 1));
      c.vflux(i) = (std::abs(q) + std::abs(c.vdiv(i))) / 2.0;
      c.vdiv(i) -= q;
      qbelow = q;
    }
  }

  // Top node: vapour deposited from the air (negative when it sublimates).
  const double L = (c.vliq(n) > vliq_wet) ? pc.lv : pc.ls;
  const double q = (sf.eao - sf.eso * vfac(ktop)) * sf.hlato / L;
  c.vflux(n) = (std::abs(q) + std::abs(c.vdiv(n))) / 2.0;
  c.vdiv(n) -= q;
}

}  // namespace talvern
