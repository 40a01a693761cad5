#include "heat/conductivity.h"

#include <cmath>
#include <cstring>

#include "heat/layer_run.h"
#include "heat/thrk.h"
#include "numerics/isa.h"

namespace talvern {

namespace {
constexpr double wet_vliq = 0.019999999552965164;  // 0.02 held in single precision

// The conductivity of node i. This is the statement of the formulas: the
// generic code runs it for every node, the vector sweeps leave to it the soil
// and the runs too short for a vector.
inline void conductivity_node(Column& c, const LayerTypes& lt, const PhysConst& pc,
                              const StepCtl& st, int i) {
  const int k = c.ltype(i);
  if (lt.lcode(k) == 1) {
    const double bw = c.bw(i);
    c.thk(i) = pc.thkair + (2.29 - pc.thkair) * (7.75e-5 * bw + 1.105e-6 * (bw * bw));
    // Latent heat carried by the vapour diffusing through the pores.
    const double L = c.vliq(i) > wet_vliq ? pc.lv : pc.ls;
    c.thk(i) += L * c.dvap(i);
  } else if (!(st.iper != 1 && c.to(i) > tfreeze && std::fabs(c.bwo(i) - c.bw(i)) < 1e-12)) {
    c.thk(i) = thrk(c.to(i), c.vice(i), c.vliq(i), lt.kspow(k), lt.itext(k), lt.kdry(k),
                    lt.ksatu(k), c.por(i), c.fl(i));
  }
}

// The vector sweeps of the snow nodes.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
namespace conductivity_avx512 {
constexpr int W = 8;
using D = double __attribute__((vector_size(64)));
#include "heat/conductivity_lanes.inc"
}  // namespace conductivity_avx512
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace conductivity_avx2 {
constexpr int W = 4;
using D = double __attribute__((vector_size(32)));
#include "heat/conductivity_lanes.inc"
}  // namespace conductivity_avx2
#pragma GCC pop_options

}  // namespace

void conductivity(Column& c, const LayerTypes& lt, const PhysConst& pc, const StepCtl& st) {
  const Isa isa = kernel_isa();
  if (isa == Isa::generic) {
    for (int i = 1; i <= c.n; ++i) conductivity_node(c, lt, pc, st, i);
    return;
  }
  for (int first = 1; first <= c.n;) {
    const int k = c.ltype(first);
    const int last = layer_run_last(c, first);
    const int len = last - first + 1;
    if (lt.lcode(k) != 1 || len < conductivity_avx2::W) {
      for (int i = first; i <= last; ++i) conductivity_node(c, lt, pc, st, i);
    } else if (isa == Isa::avx512 && len >= conductivity_avx512::W) {  // else AVX2: same bits
      conductivity_avx512::sweep(c, pc, first, last);
    } else {
      conductivity_avx2::sweep(c, pc, first, last);
    }
    first = last + 1;
  }
}

}  // namespace talvern
