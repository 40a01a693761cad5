/*
 * Builds small columns in memory for tests by writing straight into the layer-type and node
 * arrays. Layer types come first, since the node routines read their coefficients: set_node works
 * out its derived fields from them, and SnowColumn passes them to density_old before sync copies
 * the old level to the new. sand_under_snow instead copies table values without deriving anything.
 * water and enthalpy sum over a finished column, so that totals before and after a change can be
 * compared.
 */
#include "tests/support/column.h"

#include <cmath>

#include "structure/density.h"

namespace talvern::test {

// Reads afree, cvdry, vsolid and bwmin, so these must be set before the call.
void meltzone(LayerTypes& lt, int k, const PhysConst& pc) {
  const double a = lt.afree(k);
  // Without dry solids w cancels out of both limits, so 1.0 serves for snow; with them it is half
  // the sum of pore-filling ice and bwmin.
  const double w = lt.cvdry(k) <= 0.0 ? 1.0
                                      : ((1.0 - lt.vsolid(k)) * pc.rhoi + lt.bwmin(k)) / 2.0;
  const double g = a * a * (w * pc.cice + lt.cvdry(k)) / pc.lf;
  lt.tfrz(k) = 273.15 - std::pow(2.0 * w / g, 0.33333);
  lt.tthaw(k) = 273.15 - (w * pc.cl + lt.cvdry(k)) / (2.0 * pc.lf * w * a * a);
  lt.tdfrz(k) = 273.15 - lt.tfrz(k);
  lt.tdfrz13(k) = std::pow(lt.tdfrz(k), 0.33333);
  lt.flfrz(k) = 1.0 / (std::pow(a * lt.tdfrz(k), 2) + 1.0);
  lt.tdthaw(k) = 273.15 - lt.tthaw(k);
  lt.tdthaw13(k) = std::pow(lt.tdthaw(k), 0.33333);
  lt.flthaw(k) = 1.0 / (std::pow(a * lt.tdthaw(k), 2) + 1.0);
}

void snow_type(LayerTypes& lt, int k, const PhysConst& pc) {
  lt.lcode(k) = 1;
  lt.afree(k) = 100.0;
  lt.bwmin(k) = 0.0;
  lt.rhodry(k) = 0.0;
  lt.cvdry(k) = 0.0;
  lt.vfac(k) = 1.0;
  meltzone(lt, k, pc);
}

// With plast = 0.2, bwmin is 1300 * 0.75 * 0.2 = 195 kg/m^3 and cvdry is 1300 * 800 = 1.04e6.
void soil_type(LayerTypes& lt, int k, const PhysConst& pc, double plast) {
  lt.lcode(k) = 2;
  lt.rhodry(k) = 1300.0;
  lt.rhosol(k) = 2700.0;
  lt.cpsol(k) = 800.0;
  lt.afree(k) = 0.20000000298023224 / (plast + 0.009999999776482582);
  lt.abnd(k) = 0.009999999776482582 / (plast + 0.10000000149011612);
  lt.bwmin(k) = lt.rhodry(k) * 0.75 * plast;
  lt.abnd43(k) = std::pow(lt.abnd(k), 1.3333333730697632);
  lt.abnd13(k) = std::pow(lt.abnd(k), 1.0 / 3.0);
  lt.abnd23(k) = lt.abnd13(k) * lt.abnd13(k);
  lt.cvdry(k) = lt.rhodry(k) * lt.cpsol(k);
  lt.vsolid(k) = lt.rhodry(k) / lt.rhosol(k);
  lt.vfac(k) = 1.0;
  meltzone(lt, k, pc);
}

void soil_and_snow_types(LayerTypes& lt, const PhysConst& pc) {
  lt.ln = 2;
  soil_type(lt, 1, pc, 0.2);
  snow_type(lt, 2, pc);
}

// Leaves c.n and c.nsoil alone; the caller sets them.
void set_node(Column& c, const LayerTypes& lt, int i, int k, double T, double bw, double dz,
              double thk) {
  c.ltype(i) = k;
  c.to(i) = T;
  c.t(i) = T;
  c.bw(i) = c.bwo(i) = bw;
  c.dz(i) = c.dzo(i) = dz;
  c.thk(i) = thk;
  // At or above 273.15 K the depression is 0, which makes dlf 1 and all the water liquid.
  const double td = T < 273.15 ? 273.15 - T : 0.0;
  c.td(i) = td;
  c.td13(i) = std::pow(td, 1.0 / 3.0);
  const double x = lt.afree(k) * td;
  // Snow (afree 100) at 272.15 K has x = 100 and dlf = 1/10001; at 253.15 K x = 2000, so dlf is
  // cut to 0.
  c.dlf(i) = x > 1000.0 ? 0.0 : 1.0 / (x * x + 1.0);
  double bl = (bw - lt.bwmin(k)) * c.dlf(i);
  // The bwmin share follows its own curve in td^(4/3), formed as td13 * td. At td = 0 the two
  // shares add up to bw again.
  if (lt.bwmin(k) > 0.0) bl += lt.bwmin(k) / (1.0 + lt.abnd43(k) * c.td13(i) * td);
  c.bl(i) = c.blo(i) = bl;
  // A dry node counts as fully liquid, which avoids 0/0.
  c.fl(i) = bw > 0.0 ? bl / bw : 1.0;
  c.bt(i) = bw + lt.rhodry(k);
  c.mass(i) = c.bt(i) * dz;
  c.vice(i) = (bw - bl) / 917.0;
  c.vliq(i) = bl / 1000.0;
  c.por(i) = lt.lcode(k) <= 1 ? 1.0 - c.vice(i) : 1.0 - lt.vsolid(k);
  c.epor(i) = lt.lcode(k) <= 1 ? c.por(i) : c.por(i) - c.vice(i);
  c.ss(i) = c.sso(i) = -0.04 / 0.96;
  c.ssr(i) = 0.04;
  c.tfac(i) = 1.0;
  c.toff(i) = 0.0;
  c.ci(i) = 7.8 * T - 13.3;
}

SnowColumn::SnowColumn() {
  lt.ln = 2;
  lt.lcode(1) = 2;
  lt.lcode(2) = 1;
  lt.soilname(1) = "   Clay   ";
  lt.soilname(2) = "   Snow   ";
  lt.afree(1) = 10.0;
  lt.afree(2) = pc.asnow;
  lt.vsolid(1) = 0.5;
  lt.rhodry(1) = 1300.0;
  lt.tthaw(2) = 273.15;
  lt.tfrz(2) = 273.05;
  lt.tthawsn = 273.15;
  lt.tfrzsn = 273.05;
  lt.ssdry = -0.04 / 0.96;
  st.dt = 60.0;
}

// Needs blo and fl already derived, hence the density_old call before it; flo is the one field
// filled from its new-level partner.
void SnowColumn::sync(int i) {
  c.t(i) = c.to(i);
  c.bw(i) = c.bwo(i);
  c.bl(i) = c.blo(i);
  c.dz(i) = c.dzo(i);
  c.ss(i) = c.sso(i);
  c.d(i) = c.do_(i);
  c.ci(i) = ci_factor * c.to(i) - ci_offset;
  c.flo(i) = c.fl(i);
}

void SnowColumn::add_soil(double t, double bw, double dz) {
  const int i = ++c.n;
  // nsoil takes the new top index, so a soil node added above snow would count the snow as soil.
  c.nsoil = i;
  lt.nnode(1) += 1;
  c.ltype(i) = 1;
  c.layername(i) = lt.soilname(1);
  c.to(i) = t;
  c.bwo(i) = bw;
  c.dzo(i) = dz;
  c.ssr(i) = 0.05;
  c.sso(i) = 0.0;
  c.do_(i) = 0.0001;
  density_old(c, lt, i);
  sync(i);
}

void SnowColumn::add_snow(double t, double bw, double dz, double dgrain) {
  const int i = ++c.n;
  lt.nnode(2) += 1;
  c.ltype(i) = 2;
  c.layername(i) = lt.soilname(2);
  c.to(i) = t;
  c.bwo(i) = bw;
  c.dzo(i) = dz;
  c.ssr(i) = 0.04;
  c.sso(i) = lt.ssdry;
  c.do_(i) = dgrain;
  c.bdm(i) = 200.0;
  density_old(c, lt, i);
  sync(i);
  c.nosnow = 0;
}

// mass is bt * dz, so the sum is water only where nodes have no dry solids, as in snow. An empty
// range gives 0.
double water(const Column& c, int lo, int hi) {
  double w = 0.0;
  for (int i = lo; i <= hi; ++i) w += c.mass(i);
  return w;
}

double enthalpy(const Column& c, int lo, int hi, double ci, double a, double lf) {
  double h = 0.0;
  for (int i = lo; i <= hi; ++i) {
    const double td = tfreeze - c.to(i);
    // At td = 0 all the water is liquid and the node contributes lf times its water, with no
    // sensible part.
    const double liquid = c.bwo(i) * c.dzo(i) / (1.0 + (a * td) * (a * td));
    h += -ci * td * c.mass(i) + lf * liquid;
  }
  return h;
}

void sand_under_snow(Column& c, LayerTypes& lt, int nsoil, double zsoil,
                     std::initializer_list<ProfileNode> nodes, WaterLevel shown) {
  lt.ln = 2;
  lt.tthaw(1) = 273.10;
  lt.tfrz(1) = 272.0;
  lt.tthaw(2) = 273.14;
  lt.tfrz(2) = 273.0;
  c.n = static_cast<int>(nodes.size());
  c.nsoil = nsoil;
  c.zsoil = zsoil;
  int i = 0;
  for (const ProfileNode& p : nodes) {
    ++i;
    c.ltype(i) = p.type;
    c.layername(i) = p.name;
    c.t(i) = p.t;
    c.dz(i) = p.dz;
    c.z(i) = p.z;
    c.bt(i) = p.bt;
    const bool old_shown = shown == WaterLevel::old_level;
    c.bwo(i) = old_shown ? p.bw : 999.0;
    c.blo(i) = old_shown ? p.bl : 999.0;
    c.bw(i) = old_shown ? 999.0 : p.bw;
    c.bl(i) = old_shown ? 999.0 : p.bl;
    c.ct(i) = p.ct;
    c.thk(i) = p.thk;
    c.d(i) = p.d;
  }
}

}  // namespace talvern::test
