// The column state of a run: the records every routine reads and writes.
// One instance of each record lives in the Model (run/talvern.h) for the
// whole run and is passed explicitly to the routines that use it.
#pragma once

#include <array>
#include <cassert>
#include <string>
#include <vector>

namespace talvern {

constexpr int nd = 1000;   // capacity of the node arrays: at most 999 nodes, the most three digits number
constexpr int nlt = 5;     // capacity of the layer-type table
constexpr int nsegmax = 15;  // capacity of the flow-stretch table

// Single-precision constants of the formulas, widened to double exactly.
constexpr double tfreeze = 273.1499938964844;  // 273.15 K held in single precision
constexpr double tfreeze_d = 273.15;           // 273.15 K as an exact double

// A 1-based array: element i is node (or layer type) i, as the formulas are
// written. Element 0 exists but is never used; for node arrays element nd+1
// leaves room for the top face of a full column.
template <class T, int N>
struct Arr1 {
  std::array<T, N + 1> v{};
  T& operator()(int i) {
    assert(i >= 1 && i <= N);
    return v[static_cast<std::size_t>(i)];
  }
  const T& operator()(int i) const {
    assert(i >= 1 && i <= N);
    return v[static_cast<std::size_t>(i)];
  }
  T* data1() { return v.data() + 1; }  // pointer to element 1
  void fill(const T& x) { v.fill(x); }
};

template <class T>
using NodeArr = Arr1<T, nd + 1>;  // nodes 1..nd plus face nd+1
template <class T>
using TypeArr = Arr1<T, nlt>;

// The two time levels of the node fields: the old level (start of the step:
// to, bwo, blo, dzo, sso, bbo, ...) and the new level (end of the step: t, bw,
// bl, dz, ss, bb, ...).
enum class Level { old_level, new_level };

// ---------------------------------------------------------------- column
struct Column {
  // Geometry and identity
  int n = 0;       // number of nodes
  int nsoil = 0;   // index of the top soil node
  int nold = 0;    // number of nodes at the start of the current step
  int nosnow = 0;  // 1 when the column holds no snow node
  NodeArr<int> ltype;              // layer type of the node (1..ln)
  NodeArr<std::string> layername;  // printed label of the node's layer type (10 chars)
  NodeArr<double> dz, dzo;         // thickness, new / old level (m)
  NodeArr<double> z;               // height of the node mid-point above the column bottom (m)
  double zsoil = 0.0;              // height of the ground surface (m)
  double hsnow = 0.0;              // snow depth (m)

  // Temperature and heat
  NodeArr<double> t, to;       // temperature, new / old level (K)
  NodeArr<double> td;          // temperature depression 273.15 - t, 0 when not frozen (K)
  NodeArr<double> td13;        // td^(1/3) (K^(1/3))
  NodeArr<double> ci;          // specific heat of ice at the node temperature (J/kg-K)
  NodeArr<double> ct;          // effective specific heat (J/kg-K)
  NodeArr<double> thk;         // effective thermal conductivity (W/m-K)
  NodeArr<double> akn;         // conductance of the face below the node (W/m^2-K)
  NodeArr<double> acv;         // heat carried by water crossing the face below (W/m^2-K)
  NodeArr<double> cdt;         // heat-capacity term per unit step (W/m^2-K)
  NodeArr<double> bb, bbo;     // explicit heat source, new / old level (W/m^2)
  NodeArr<double> hliq, hliqo; // specific enthalpy of the liquid, new / old (J/kg)
  NodeArr<double> hflow;       // specific enthalpy of the water leaving the node (J/kg)
  NodeArr<double> dbldt;       // d(bl)/dT (kg/m^3-K)
  NodeArr<double> tfac, toff;  // heat-solver change of variable: T = toff + tfac*x
  NodeArr<int> melt;           // 1 when the node lies in its melt zone

  // Water, ice and densities
  NodeArr<double> bw, bwo;  // bulk water density (ice + liquid), new / old (kg/m^3)
  NodeArr<double> bl, blo;  // bulk liquid density, new / old (kg/m^3)
  NodeArr<double> bi;       // bulk ice density (kg/m^3)
  NodeArr<double> bt;       // bulk total density (kg/m^3)
  NodeArr<double> mass;     // mass per unit area bt*dz (kg/m^2)
  NodeArr<double> fl;       // liquid fraction of the node's water
  NodeArr<double> flo;      // fl of the snow nodes at the start of the step
  NodeArr<double> dlf;      // free-water liquid fraction
  NodeArr<double> ss, sso;  // effective liquid saturation, new / old
  NodeArr<double> ssr;      // residual liquid saturation
  NodeArr<double> por;      // porosity
  NodeArr<double> epor;     // effective porosity (pores not taken by ice)
  NodeArr<double> vice;     // volume fraction of ice
  NodeArr<double> vliq;     // volume fraction of liquid
  NodeArr<int> ipond;       // 1 for a node of ponded rain water

  // Fluxes and rates
  NodeArr<double> u, uo;        // liquid flux across the face below, negative down (kg/m^2/s)
  NodeArr<double> udiv;         // net liquid outflow of the node (kg/m^2/s)
  NodeArr<double> vdiv;         // net vapour outflow of the node (kg/m^2/s)
  NodeArr<double> vflux;        // vapour flux through the node (kg/m^2/s)
  NodeArr<double> dvap;         // vapour term of the snow conductivity (W/m-K per J/kg)
  NodeArr<double> vstor;        // vapour storage term (kg/m^3-K)
  NodeArr<double> dmdt;         // mass loss rate, negative for a gain (kg/m^2/s)
  NodeArr<double> dzdt;         // thickness growth rate by precipitation (m/s)
  NodeArr<double> compr;        // fractional compaction rate, negative = shrinking (1/s)
  NodeArr<double> sabs, sabso;  // absorbed solar radiation, new / old (W/m^2)
  NodeArr<double> strans;       // work array of the solar-absorption routine

  // Structure and grains
  NodeArr<double> d, do_;   // grain diameter, new / old level (m); "do" is a keyword
  NodeArr<double> dest;     // 999 marks an estimated initial grain diameter
  NodeArr<double> bdm;      // density limit of destructive metamorphism (kg/m^3)
  NodeArr<double> dzcmp;    // dzo saved at the new-level density pass (m)
  NodeArr<int> idel;        // node to be removed or combined
  NodeArr<int> ithin;       // node too thin or exhausted
  NodeArr<int> ithino;      // ithin of the previous step
};

// ------------------------------------------------------------ layer types
struct LayerTypes {
  int ln = 0;                  // number of layer types in use (1..5)
  TypeArr<int> nnode;          // number of nodes of the layer type
  TypeArr<int> lcode;          // material code: 1 snow, 2 and 3 built-in soils, 90..99 user soil
  TypeArr<double> quartz;      // quartz fraction of the soil solids
  TypeArr<double> z0;          // roughness length (m)
  TypeArr<double> Cd, Ce, Ch;  // transfer coefficients for momentum, latent, sensible heat
  TypeArr<double> cdce, cdch;  // ratios Cd/Ce and Cd/Ch
  TypeArr<double> cwlat;       // windless convection coefficient, latent (W/m^2-mb)
  TypeArr<double> cwsen;       // windless convection coefficient, sensible (J/K-m^3)
  TypeArr<double> vfac;        // vapour factor of the surface pore space
  TypeArr<double> rhosol;      // density of the soil solids (kg/m^3)
  TypeArr<double> rhodry;      // dry bulk density (kg/m^3), 0 for snow
  TypeArr<double> cpsol;       // specific heat of the solids (J/kg-K)
  TypeArr<double> kdry;        // conductivity of the dry soil (W/m-K)
  TypeArr<int> itext;          // texture class: 1 coarse, 2 fine
  TypeArr<double> plast;       // plasticity index
  TypeArr<double> alb, em;     // albedo and emissivity
  TypeArr<std::string> soilname;  // 10-character label of the layer type's material
  TypeArr<double> afree, abnd, abnd13, abnd23, abnd43;  // freezing-curve coefficients
  TypeArr<double> bwmin;       // bound (minimum) bulk water density (kg/m^3)
  TypeArr<double> cvdry;       // volumetric heat capacity of the dry solids (J/m^3-K)
  TypeArr<double> vsolid, kspow, ksatu;  // solids fraction and conductivity constants
  TypeArr<double> tthaw, tfrz;           // upper and lower melt-zone temperature (K)
  TypeArr<double> tdthaw, tdthaw13, flthaw, tdfrz, tdfrz13, flfrz;  // melt-zone limits
  TypeArr<double> sqcd, logz0, logze, logzh;  // turbulent-transfer profile terms

  // Snow scalars derived with the layer types
  double tthawsn = 0.0, tfrzsn = 0.0;  // melt-zone limits of the snow type (K)
  double ssdry = 0.0;                  // effective saturation of snow holding no liquid
  double lsrv = 0.0, lvrv = 0.0;       // ls/rw and lv/rw
  double cvice = 0.0, cvwat = 0.0;     // vapour-density factors over ice and water
};

// ------------------------------------------------------------ run options
struct RunConfig {
  int iprint = 0;    // print option as read: tens digit ioutfmt, units digit ibudget
  int ioutfmt = 0;   // report: 0 full, 1 none, >= 2 compact
  int ibudget = 0;   // energy-budget table: 0 none, 2 compact, other values full
  int isolar = 0, ilwrad = 0, islope = 0, ivisfr = 0, imetcalc = 0;
  int itm = 0;       // measured-temperature option
  int ioutfl = 0;    // 1 writes the outflow table
  int itzone = 0;    // hour correction for solar geometry
  double pinv = 0.0;         // major print-out interval (hr)
  double bp = 0.0;           // barometric pressure (mb)
  double bext = 0.0;         // extinction coefficient of the surface node (1/m)
  double albedo = 0.78;      // albedo of snow; >= 1 means estimated
  std::array<double, 4> hgt{};  // hgt[1..3]: instrument heights (m), element 0 unused
  double dtmin = 0.0, dtmax = 0.0;  // minimum and maximum step (s)
  double dtsmin = 0.0;       // minimum step with water flow (s), not used by the step control
  double dtssmax = 0.0;      // maximum step under the saturation criterion (s)
  double dssallowed = 0.0;   // allowed change of saturation in one step
  double errtallowd = 0.0;   // allowed temperature error in one step (K)
  int ngoodmin = 0;          // good steps before lengthening
  double ssrsnow = 0.04;     // residual liquid saturation of snow
  double rhonew = 0.0;       // new-snow density option (kg/m^3)
  double rhocmax = 0.0;      // limit of destructive-metamorphism compaction (kg/m^3)
  int istab = 0;             // stable-stratification option, echoed only
  int ispare = 0;            // read and not used
  double Eta0 = 0.0;         // viscosity coefficient of compaction (kg-s/m^2)
  double xlat = 0.0, xlongc = 0.0, slope = 0.0, azim = 0.0;  // site geometry (deg)
  double fvis = 0.0;         // fixed visible fraction (999 = computed)
  double dtmet = 3600.0;     // length of one met period (s)
  std::array<std::string, 7> fname{};  // fname[1..6]: the six file names (160 chars)
};

// --------------------------------------------------------------- constants
struct PhysConst {
  double rhow = 1000.0;    // density of water (kg/m^3)
  double rhoi = 917.0;     // density of ice (kg/m^3)
  double cl = 4212.7;      // specific heat of liquid water (J/kg-K)
  double cice = 2117.0;    // specific heat of ice (J/kg-K)
  double cpair = 1000.0;   // specific heat of air (J/kg-K)
  double thkair = 0.023;   // conductivity of air (W/m-K)
  double sigma = 5.669e-8; // Stefan-Boltzmann constant (W/m^2-K^4)
  double e0 = 6.1368;      // saturation vapour pressure at 273.15 K (mb)
  double lf = 333500.0;    // latent heat of fusion (J/kg)
  double ls = 2838000.0;   // latent heat of sublimation (J/kg)
  double lv = 2504500.0;   // latent heat of vaporisation (J/kg)
  double rw = 461.296;     // gas constant of water vapour (J/kg-K)
  double dv0 = 9e-5;       // vapour diffusivity in snow at 273.15 K (m^2/s)
  double g1 = 5e-7, g2 = 4e-12;  // grain-growth constants
  double asnow = 100.0;    // liquid-water curve coefficient of snow (1/K)
  double dznew = 0.04;     // thickness parameter of new snow (m)
  double dzmin = 0.002;    // minimum node thickness (m)
  double dzmaxt = 0.0166667;  // largest surface-node thickness before division (m)
  double dzmax2 = 0.0333333;  // largest second-node thickness before division (m)
  double emsnow = 0.97;    // emissivity of snow
};

// --------------------------------------------------------------- met period
struct MetState {
  int iyear = 0, jday = 0, ihour = 0, imin = 0;  // date and time of the record
  double tkair = 0.0, tkairo = 0.0;   // air temperature (K)
  double rh = 0.0, rhold = 0.0;       // relative humidity
  double wnsp = 0.0, wnspo = 0.0;     // wind speed (m/s)
  double qli = 0.0, qlio = 0.0;       // incoming longwave (W/m^2)
  double qsi = 0.0, qsio = 0.0;       // incoming solar (W/m^2)
  double qsr = 0.0, qsro = 0.0;       // reflected solar (W/m^2)
  double qsnet = 0.0, qsneto = 0.0;   // net solar absorbed (W/m^2)
  double prcp = 0.0, prcpo = 0.0;     // precipitation rate (m/hr water)
  double tprcp = 0.0, tprcpo = 0.0;   // precipitation temperature (K)
  double rainrate = 0.0, rainrateo = 0.0;  // rain rate (m/s water)
  double snowrate = 0.0, snowrateo = 0.0;  // snowfall rate (m/s water equivalent)
  double flprcp = 0.0;                // liquid fraction of the precipitation
  int iptype = 0;                     // 0 by temperature, 1 rain, 2 snow
  double bnsnow = 0.0, bisnow = 0.0, blsnow = 0.0;  // new-snow bulk, ice, liquid density (kg/m^3)
  double dnsnow = 0.0;                // new-snow grain diameter (m)
  double fclear = 0.0, ceiling = 0.0; // clear-sky fraction, cloud ceiling (1000 m)
  std::array<double, 4> radmet{};     // radmet[1..3]: the record's radiation values
  std::array<double, 4> cloud{};      // cloud[1..3]: cover of the three cloud layers
  std::array<int, 4> icltyp{};        // icltyp[1..3]: cloud type codes
  double tm = 0.0, tmsg = 0.0;        // measured surface / interface temperature (K)
  int isnowp = 0;                     // met periods since the current snowfall began
  int newday = 0;                     // 1: recompute the day's solar quantities
  int ionset = 0;                     // 1: precipitation begins in the new period
  double dtkair = 0.0, drh = 0.0, dwnsp = 0.0, dqli = 0.0, dqsnet = 0.0,
         dtprcp = 0.0, dprcp = 0.0;   // rates of change per second in the period
};

// ------------------------------------------------------- surface exchange
struct SfcFlux {
  // Density of the air (kg/m^3), set from pressure and air temperature by
  // every exchange-coefficient call; the start value is single precision.
  double rhoair = 1.2760000228881836;
  double ea = 0.0, eao = 0.0;       // vapour pressure of the air (mb)
  double es = 0.0, eso = 0.0;       // saturation vapour pressure at the surface (mb)
  double tsest = 0.0, esest = 0.0;  // estimated surface temperature (K) and its es (mb)
  double hsen = 0.0, hseno = 0.0;   // sensible exchange coefficient (W/m^2-K)
  double hlat = 0.0, hlato = 0.0;   // latent exchange coefficient (W/m^2-mb)
  double sigt3 = 0.0, sigt3o = 0.0; // sigma*T^3 of the surface node
  double qlwnet = 0.0, qlwneto = 0.0;  // net longwave (W/m^2)
  double qsen = 0.0, qseno = 0.0;   // sensible heat flux to the surface (W/m^2)
  double qlat = 0.0, qlato = 0.0;   // latent heat flux to the surface (W/m^2)
  double qprcp = 0.0, qprcpo = 0.0; // heat brought by rain (W/m^2)
  double qgrnd = 0.0, qgrndo = 0.0; // soil-to-snow heat flux (W/m^2)
  double qsurf = 0.0;               // half the new-level surface flux (W/m^2)
  double qtop0 = 0.0, qtop1 = 0.0;  // linearised surface flux qtop0 + qtop1*T, halved
  double qnbot = 0.0, qnboto = 0.0; // flux across the lower face of the surface node (W/m^2)
};

// ----------------------------------------------------------- time stepping
// How the step last tried ended. A step the heat solver rejects never reaches
// the step control's judgement, so it leaves a rejection by the step control
// standing: the retry is still a repeat of the step the step control
// rejected.
enum class StepOutcome {
  accepted,                 // the step stands (also before the first step)
  rejected_by_solver,       // the heat solver, or its phase-change conversion
  rejected_by_convergence,  // the step control's energy or saturation criterion
};

// A rejected step is computed again from the same old level, with the
// period's rates of change of the met values.
constexpr bool is_rejected(StepOutcome o) { return o != StepOutcome::accepted; }

struct StepCtl {
  double dt = 0.0;      // length of the step being computed (s)
  double dto = 0.0;     // length of the step just computed (s)
  double dtsum = 0.0;   // time elapsed in the current met period (s)
  int nstep = 0;        // 0: the next pass reads a new met record
  int ngood = 0;        // consecutive satisfactory steps
  StepOutcome outcome = StepOutcome::accepted;  // how the step last tried ended
  bool pdone = false;   // the met period is complete
  int iter = 0;         // passes through the time loop
  int iper = 0;         // met records read
  int init = 1;         // 1 until the initial pass is over
  int inew = 0;         // 1 when a node was created in this pass
  int iwet = 0;         // 1 when a snow node holds liquid
  bool thintop = false; // surface node mass below 80*dzmin
  bool newnode = false; // the top node is full
  // The stage that rejected the step of this pass (a text for the messages);
  // set and read within one pass, never carried on.
  const char* rejected_by = "";
};

// ------------------------------------------------------------- flow stretches
struct FlowSegs {
  int nseg = 0;  // number of stretches
  std::array<std::array<int, 3>, nsegmax + 1> nlim{};  // nlim[j][1] top node, nlim[j][2] bottom node
};

// --------------------------------------------------------------- accumulators
struct RunStats {
  double sqerr = 0.0;   // sum of squared surface-temperature errors (K^2)
  double terr = 0.0;    // latest t(n) - tm (K)
  double rmserr = 0.0;  // rms surface-temperature error (K)
  double uflow = 0.0;   // water across the base of the snow since the last print (kg/m^2)
  double ubpass = 0.0;  // flux an emptied lowest snow node returns to the base face (kg/m^2/s)
  std::vector<int> emptied;  // snow nodes the mass update of this pass emptied, top first
  int ifout = 0;        // 1 when the outflow header is due
  long long node_steps = 0;  // sum over the passes of the nodes each pass computed
};

}  // namespace talvern
