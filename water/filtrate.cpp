#include "water/filtrate.h"

#include <algorithm>
#include <cmath>

#include "heat/tridiag.h"
#include "numerics/isa.h"
#include "numerics/vexp.h"
#include "textio/stop.h"
#include "water/fa.h"
#include "water/fssest.h"

namespace talvern {

namespace {

// The node terms of the rows below the top of a stretch, element by element;
// the arrays are 1-based by row, row j being node nb + j - 1.
struct RowTerms {
  // node fields of the rows (uoup: the face above the node)
  const double* sso;
  const double* ssr;
  const double* por;
  const double* uo;
  const double* uoup;
  const double* dzo;
  const double* hliqo;
  const double* bbo;
  const double* sabs;
  const double* sabso;
  const double* compr;
  const double* km;
  double dt, lf;
  // terms of each row
  double* du;     // half the old net outflow
  double* store;  // liquid per unit effective saturation over the step, cpor*dzdt
  double* sm;     // melt supply
  double* ak;     // conductivity at the old saturation
  double* g;      // outflow ak*ss^3 made linear, g*ss + h
  double* h;
  double* ssdry;  // saturation of a dry node
};

// Rows 1..m, all below the stretch's top and so below the surface. Returns
// whether a node was saturated at the old level.
[[gnu::always_inline]] inline bool row_terms_body(
    int m, double dt, double lf, const double* __restrict sso, const double* __restrict ssr,
    const double* __restrict por, const double* __restrict uo, const double* __restrict uoup,
    const double* __restrict dzo, const double* __restrict hliqo, const double* __restrict bbo,
    const double* __restrict sabs, const double* __restrict sabso,
    const double* __restrict compr, const double* __restrict km, double* __restrict du,
    double* __restrict store, double* __restrict sm, double* __restrict ak,
    double* __restrict g, double* __restrict h, double* __restrict ssdry) {
  long full = 0;
  for (int j = 1; j <= m; ++j) {
    const double s0 = sso[j];
    const double sr1 = 1.0 - ssr[j];
    const double cpor = 1000.0 * por[j] * sr1;
    const double d = (uoup[j] - uo[j]) / 2.0;
    const double dzdt = dzo[j] / dt;
    const double s = sr1 * s0 + ssr[j];
    du[j] = d;
    store[j] = cpor * dzdt;
    sm[j] = (1.0 - 1.0959 * s) * (2.0 * (d * hliqo[j] + bbo[j]) + (sabs[j] - sabso[j]) / 2.0) /
                lf -
            1000.0 * s * dzo[j] * compr[j];
    // Below saturation only a dry node passes no water.
    const double k = km[j];
    ak[j] = s0 < 0.0 ? 0.0 : k;
    g[j] = 3.0 * (s0 * s0);
    h[j] = -2.0 * (s0 * s0 * s0);
    ssdry[j] = -ssr[j] / sr1;
    full |= s0 >= 1.0;
  }
  return full != 0;
}

[[gnu::always_inline]] inline bool row_terms_body(const RowTerms& t, int m) {
  return row_terms_body(m, t.dt, t.lf, t.sso, t.ssr, t.por, t.uo, t.uoup, t.dzo, t.hliqo, t.bbo,
                        t.sabs, t.sabso, t.compr, t.km, t.du, t.store, t.sm, t.ak, t.g, t.h,
                        t.ssdry);
}

// The system's rows 1..m below the top: inflow across the upper face from
// the row above, storage, melt supply and the node's own outflow.
struct Rows {
  const double* sso;
  const double* du;
  const double* store;
  const double* sm;
  const double* ak;
  const double* g;
  const double* h;
  double* b;
  double* cc;
  double* r;
};

[[gnu::always_inline]] inline void rows_body(
    int m, const double* __restrict sso, const double* __restrict du,
    const double* __restrict store, const double* __restrict sm, const double* __restrict ak,
    const double* __restrict g, const double* __restrict h, double* __restrict b,
    double* __restrict cc, double* __restrict r) {
  for (int j = 1; j <= m; ++j) {
    cc[j] = -ak[j + 1] * g[j + 1] / 2.0;
    b[j] = store[j] + ak[j] * g[j] / 2.0;
    r[j] = ak[j + 1] * h[j + 1] / 2.0 - du[j] + store[j] * sso[j] + sm[j] - ak[j] * h[j] / 2.0;
  }
}

[[gnu::always_inline]] inline void rows_body(const Rows& w, int m) {
  rows_body(m, w.sso, w.du, w.store, w.sm, w.ak, w.g, w.h, w.b, w.cc, w.r);
}

// Each row's saturation from its unknown x, kept within the dry and the
// saturated limits, and the gravity outflow at it.
[[gnu::always_inline]] inline void saturations_body(
    int m, const double* __restrict x, const double* __restrict ssdry,
    const double* __restrict km, const double* __restrict rhodry, double* __restrict ss,
    double* __restrict u) {
  for (int j = 1; j <= m; ++j) {
    const double s = std::max(x[j], ssdry[j]);
    // Saturated snow without dry solids passes no water.
    const double k = s >= 1.0 && rhodry[j] <= 0.0 ? 0.0 : km[j];
    u[j] = s > 0.0 ? -k * (s * s * s) : 0.0;
    // Keep every node just short of saturation.
    ss[j] = s > 0.9999 ? 0.99999 : s;
  }
}

struct Saturations {
  const double* x;
  const double* ssdry;
  const double* km;
  const double* rhodry;
  double* ss;
  double* u;
};

[[gnu::always_inline]] inline void saturations_body(const Saturations& w, int m) {
  saturations_body(m, w.x, w.ssdry, w.km, w.rhodry, w.ss, w.u);
}

bool row_terms_generic(const RowTerms& t, int m) { return row_terms_body(t, m); }
void rows_generic(const Rows& w, int m) { rows_body(w, m); }
void saturations_generic(const Saturations& w, int m) { saturations_body(w, m); }
[[gnu::target("avx2")]] bool row_terms_avx2(const RowTerms& t, int m) {
  return row_terms_body(t, m);
}
[[gnu::target("avx2")]] void rows_avx2(const Rows& w, int m) { rows_body(w, m); }
[[gnu::target("avx2")]] void saturations_avx2(const Saturations& w, int m) {
  saturations_body(w, m);
}
[[gnu::target("avx512f,avx512dq")]] bool row_terms_avx512(const RowTerms& t, int m) {
  return row_terms_body(t, m);
}
[[gnu::target("avx512f,avx512dq")]] void rows_avx512(const Rows& w, int m) { rows_body(w, m); }
[[gnu::target("avx512f,avx512dq")]] void saturations_avx512(const Saturations& w, int m) {
  saturations_body(w, m);
}

struct Kernels {
  bool (*row_terms)(const RowTerms&, int);
  void (*rows)(const Rows&, int);
  void (*saturations)(const Saturations&, int);
};

// The sweeps in the run's set of per-node kernels.
Kernels kernels() {
  switch (kernel_isa()) {
    case Isa::avx512:
      return {row_terms_avx512, rows_avx512, saturations_avx512};
    case Isa::avx2:
      return {row_terms_avx2, rows_avx2, saturations_avx2};
    case Isa::generic:
      break;
  }
  return {row_terms_generic, rows_generic, saturations_generic};
}

}  // namespace

void filtrate(Column& c, const LayerTypes& lt, const PhysConst& pc, const MetState& met,
              const SfcFlux& sf, const StepCtl& st, int nb, int nt) {
  if (nb < 1 || nt < nb || nt > c.n) return;  // no stretch to solve
  const int n = c.n;
  const double dt = st.dt;
  const double lf = pc.lf;
  const bool thin = c.mass(n) < 80.0 * pc.dzmin;  // top node too thin to hold water
  const Kernels kern = kernels();

  // Row j of the system is node nb + j - 1; the sub-diagonal stays zero, so
  // each node depends only on the node above. Every term of a row but the
  // inflow from above is the node's own: all rows are formed element by
  // element before the chain of the back substitution.
  const int rows = nt - nb + 1;
  SolveArr km;  // conductivity of each row's matrix, fa without its saturation gate
  SolveArr rhodry;
  // d and bi stay fixed through the solve: the rows' exps in one batch.
  for (int j = 1; j <= rows; ++j) {
    const int i = nb + j - 1;
    rhodry(j) = lt.rhodry(c.ltype(i));
    km(j) = fa_exponent(c.bi(i), rhodry(j));
  }
  vexp(&km(1), &km(1), static_cast<std::size_t>(rows));
  for (int j = 1; j <= rows; ++j) km(j) = fa_matrix_of(c.d(nb + j - 1), km(j));

  SolveArr du, store, sm, ak, g, h, ssdry, b, cc, r;  // written before they are read
  const int below = rows - 1;  // rows under the top one
  const RowTerms terms{&c.sso(nb) - 1, &c.ssr(nb) - 1,   &c.por(nb) - 1,  &c.uo(nb) - 1,
                       &c.uo(nb),      &c.dzo(nb) - 1,   &c.hliqo(nb) - 1, &c.bbo(nb) - 1,
                       &c.sabs(nb) - 1, &c.sabso(nb) - 1, &c.compr(nb) - 1, &km(1) - 1,
                       dt,             lf,               &du(1) - 1,       &store(1) - 1,
                       &sm(1) - 1,     &ak(1) - 1,       &g(1) - 1,        &h(1) - 1,
                       &ssdry(1) - 1};
  if (kern.row_terms(terms, below)) stop("Saturated flow not allowed in talvern.89");

  // The top row: the surface node takes the rain input and its own heat
  // balance; a top below the surface receives no new inflow.
  {
    const int i = nt;
    const double sso = c.sso(i);
    const double sr1 = 1.0 - c.ssr(i);
    const double cpor = 1000.0 * c.por(i) * sr1;  // liquid per unit effective saturation
    const double d = (c.uo(i + 1) - c.uo(i)) / 2.0;
    const double dzdt = c.dzo(i) / dt;
    const double s = sr1 * sso + c.ssr(i);  // old liquid saturation of the pores

    if (sso >= 1.0) stop("Saturated flow not allowed in talvern.89");

    // Melt supply: liquid made by the node's net heat gain (less what the
    // water already present takes), plus liquid squeezed out while it shrinks.
    double melt = 0.0;
    if (i < n) {
      melt = (1.0 - 1.0959 * s) *
                 (2.0 * (d * c.hliqo(i) + c.bbo(i)) + (c.sabs(i) - c.sabso(i)) / 2.0) / lf -
             1000.0 * s * c.dzo(i) * c.compr(i);
    } else if (!thin) {
      melt = (1.0 - 1.0959 * s) *
                 (sf.qtop1 * c.to(n) + 0.5 * c.sabs(n) +
                  (0.5 * (c.u(n + 1) - c.uo(n)) + d) * c.hliqo(n) + sf.qtop0 + c.bbo(n) -
                  sf.qnboto) /
                 lf -
             1000.0 * s * c.dzo(n) * c.compr(n);
    }

    // Inflow across the upper face at the new level: half the rain input.
    cc(rows) = 0.0;
    r(rows) = i == n ? -c.u(n + 1) / 2.0 : 0.0;

    // Outflow ak*ss^3 made linear, g*ss + h: a secant through the estimated
    // new saturation at the ends of the stretch, the tangent at sso inside.
    const double k = fa_flows(lt.rhodry(c.ltype(i)), sso) ? km(rows) : 0.0;
    const double fss = fssest(sso, k, d, c.uo(i + 1), melt, cpor, dzdt);
    ak(rows) = k;
    g(rows) = fss * fss;
    h(rows) = 0.0;
    ssdry(rows) = -c.ssr(i) / sr1;

    b(rows) = cpor * dzdt + k * g(rows) / 2.0;
    r(rows) = r(rows) - d + cpor * dzdt * sso + melt - k * h(rows) / 2.0;

    if (thin && i == n) {
      // Prescribed saturation: the one whose outflow drains the liquid held
      // above the residual water. A node that cannot drain is left full.
      const double excess = std::max(
          0.0, (met.flprcp * c.mass(n) - 1000.0 * c.por(n) * c.ssr(n) * c.dzo(n)) / dt);
      b(rows) = 1.0;
      if (k > 0.0)
        r(rows) = std::pow(excess / k, 1.0 / 3.0);
      else
        r(rows) = excess > 0.0 ? 1.0 : 0.0;
    }
  }
  if (rows > 1) {
    // The bottom row's secant.
    const int i = nb;
    const double cpor = 1000.0 * c.por(i) * (1.0 - c.ssr(i));
    const double fss = fssest(c.sso(i), ak(1), du(1), c.uo(i + 1), sm(1), cpor, c.dzo(i) / dt);
    g(1) = fss * fss;
    h(1) = 0.0;
  }
  kern.rows(Rows{&c.sso(nb) - 1, &du(1) - 1, &store(1) - 1, &sm(1) - 1, &ak(1) - 1, &g(1) - 1,
                 &h(1) - 1, &b(1) - 1, &cc(1) - 1, &r(1) - 1},
            below);

  // With no sub-diagonal the forward sweep of the Thomas algorithm leaves
  // every row as it is: back substitution alone solves the system, a chain
  // of divisions from the top row down, with nothing else in its loop.
  SolveArr x;
  x(rows) = r(rows) / b(rows);
  for (int j = rows - 1; j >= 1; --j) x(j) = (r(j) - cc(j) * x(j + 1)) / b(j);
  kern.saturations(
      Saturations{&x(1) - 1, &ssdry(1) - 1, &km(1) - 1, &rhodry(1) - 1, &c.ss(nb) - 1, &c.u(nb) - 1},
      rows);
}

}  // namespace talvern
