#include "run/talvern.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include "heat/conductivity.h"
#include "heat/diffusion.h"
#include "heat/fbb.h"
#include "heat/thermal.h"
#include "heat/thparam.h"
#include "input/calconstant.h"
#include "structure/fz.h"
#include "input/getinput.h"
#include "met/checkmet.h"
#include "met/fvapri.h"
#include "met/fvaprw.h"
#include "run/file_roles.h"
#include "run/filecheck.h"
#include "step/massupdate.h"
#include "step/new_level_update.h"
#include "files/outpath.h"
#include "step/old.h"
#include "step/reset.h"
#include "surface/sfcterms.h"
#include "step/subtime.h"
#include "state/state_file.h"
#include "structure/combinenodes.h"
#include "structure/compact.h"
#include "structure/density.h"
#include "structure/fgrain.h"
#include "structure/newsnow.h"
#include "structure/subdivide.h"
#include "report/events.h"
#include "report/flux.h"
#include "report/outfiltrate.h"
#include "report/run_budget.h"
#include "report/write.h"
#include "report/write2.h"
#include "surface/sdsol.h"
#include "textio/fixedwrite.h"
#include "textio/quote.h"
#include "water/filtrate.h"
#include "water/nlimit.h"

namespace talvern {

namespace {

constexpr int fname_width = 160;  // stored width of a file name
constexpr double melted_within = 1e-6;  // snow this close to melting holds no ice (K)

std::string pad160(std::string s) {
  s.resize(fname_width, ' ');
  return s;
}

std::filesystem::path in_dir(const std::filesystem::path& dir, const RunConfig& cfg, int i) {
  return dir / file_name(cfg, i);
}

void open_in(std::ifstream& f, const std::filesystem::path& p) {
  check_input_file(p, p.filename().string());
  f.open(p);
  if (!f) stop("Cannot open input file " + quote(p.filename().string()));
}

void open_out(std::ofstream& f, const std::filesystem::path& p, const std::string& name) {
  errno = 0;
  f.open(p, std::ios::out | std::ios::trunc);
  if (!f) stop("Cannot create output file " + quote(name) + ": " + create_failure(p, errno));
}

// ------------------------------------------------------------------ a pass

int call_getmet(Model& m) {
  return getmet(m.files, m.met, m.cfg, m.lt, m.col, m.pc, m.st, m.sf, m.rs, m.metsaved);
}

void call_flux(Model& m) { flux(m.met, m.st, m.cfg, m.sf, m.flux, m.files.budget); }

void call_diffusion(Model& m) {
  diffusion(m.col, m.lt, m.pc, m.cfg, m.sf);
}

void call_thparam(Model& m) { thparam(m.col, m.lt, m.pc, m.st); }

int call_thermal(Model& m) {
  return thermal(m.col, m.lt, m.pc, m.cfg, m.met, m.sf, m.st, m.events);
}

// The lines of what the pass's routines recorded, in their order.
void report_events(Model& m) {
  if (m.events.empty()) return;
  print_events(m.events, m.files.report, *m.files.console);
  m.events.clear();
}

void call_write(Model& m) {
  write(m.files.report, m.col, m.lt, m.cfg, m.met, m.st, m.rs, m.diag);
}

void call_write2(Model& m) { write2(m.files.report, m.col, m.lt, m.cfg, m.met, m.st, m.diag); }

// Rain ponding on saturated snow, and snowfall.
void call_newsnow_rain(Model& m) {
  newsnow(m.col, m.lt, m.pc, m.met, m.st, m.events, ponding_rain(m.met, m.lt));
}

void call_newsnow_snow(Model& m) {
  newsnow(m.col, m.lt, m.pc, m.met, m.st, m.events, snowfall(m.met, m.lt, m.pc, m.cfg));
}

void call_subdivide(Model& m) {
  subdivide(m.col, m.lt, m.pc, m.events);
}

void call_combinenodes(Model& m) {
  combinenodes(m.col, m.lt, m.pc, m.cfg, m.met, m.st, m.rs, m.events);
}

// A combination takes one node per pass. Snow nodes that melted out or were
// emptied in the same pass are left with a vanishing thickness, whose
// conductance in the next pass is unbounded (heat sources of 1e8 W/m^2, then
// temperatures below 0 K): they are combined in this pass as well.
void combine_emptied(Model& m) {
  Column& c = m.col;
  for (;;) {
    bool left = false;  // no early exit: the test runs on vectors
    for (int k = c.nsoil + 1; k <= c.n; ++k) left |= c.idel(k) == 1;
    if (!left) return;
    const int before = c.n;
    call_combinenodes(m);
    if (c.n >= before) return;
  }
}

// Compaction rates of the snow nodes, when snow has recently fallen,
// at the first step of a period, or when the snow is wet.
void compaction(Model& m) {
  Column& c = m.col;
  bool wet = false;  // no early exit: the test runs on vectors
  for (int i = c.nsoil + 1; i <= c.n; ++i) wet |= c.fl(i) > 0.001;
  m.st.iwet = wet ? 1 : 0;
  if (!(m.met.isnowp > 0 || m.st.nstep == 1 || m.st.iwet == 1)) return;
  compact_column(c, m.lt, m.pc, m.cfg, m.st);
}

// Solar radiation absorbed by each node.
void solar_absorption(Model& m) {
  Column& c = m.col;
  const int n = c.n;
  if (m.met.qsnet > 0.0 && c.nosnow == 0) {
    sdsol(c, m.lt, m.met, m.cfg, m.events);
  } else {
    for (int i = 1; i <= n + 1; ++i) c.sabs(i) = 0.0;
    if (m.met.qsnet > 0.0) c.sabs(n) = m.met.qsnet;
  }
}

// Percolation through the wet stretches of the snow.
void water_flow(Model& m) {
  Column& c = m.col;
  // A snow node whose pores are full enters the flow just below saturation.
  double full = 0.0;  // 1 once a node is full: a select the compiler vectorises
  for (int i = c.nsoil + 1; i <= c.n; ++i) full = c.sso(i) >= 1.0 ? 1.0 : full;
  if (full != 0.0)
    for (int i = c.nsoil + 1; i <= c.n; ++i)
      if (m.lt.lcode(c.ltype(i)) == 1 && c.sso(i) >= 1.0) c.sso(i) = 0.99999;
  nlimit(c, m.fs);
  if (m.fs.nseg >= 1) {
    for (int j = 1; j <= m.fs.nseg; ++j) {
      const int top = m.fs.nlim[j][1], bot = m.fs.nlim[j][2];
      if (top < 1 || bot > top)
        throw DetailedStop("**Execution halted in MAIN sec 11.  Incorrect node bounds**",
                           "Wet stretch " + std::to_string(j) + " of " +
                               std::to_string(m.fs.nseg) + " of the percolation runs from node " +
                               std::to_string(bot) + " up to node " + std::to_string(top) +
                               ", not within nodes 1 to " + std::to_string(c.n) +
                               " bottom up");
      filtrate(c, m.lt, m.pc, m.met, m.sf, m.st, bot, top);
    }
    if (m.cfg.ioutfl == 1) {
      outfiltrate(m.files.outflow, m.rs.ifout, m.fs, c, m.lt, m.met.ihour, m.st.dtsum,
                  m.fs.nseg, m.met.jday);
    }
  }
  net_outflow(c);
}

// Grain growth of the snow nodes, at most 5 mm.
void grain_growth(Model& m) { fgrain_column(m.col, m.lt, m.pc.g1, m.pc.g2, m.st.dt); }

// The initial pass only sets the old-level heat sources.
void initial_pass(Model& m) {
  Column& c = m.col;
  SfcFlux& sf = m.sf;
  const int n = c.n;
  if (c.nsoil < n) sf.qgrnd = -(c.to(c.nsoil + 1) - c.to(c.nsoil)) * c.akn(c.nsoil + 1);
  old(c, m.met, sf, m.st);
  fbb(c, Level::old_level, sf.qtop1 * c.to(n) + sf.qtop0, sf.qnbot);
  m.st.dtsum = 0.0;
  m.st.pdone = true;
  m.st.nstep = 0;
  sf.qsurf = sf.qtop1 * c.to(n) + sf.qtop0;
  if (m.cfg.ibudget != 0) call_flux(m);
  m.st.init = 0;
}

// Surface-temperature error statistics against the measurement.
void error_statistics(Model& m) {
  Column& c = m.col;
  double& tm = m.met.tm;
  constexpr double tm_missing = 373.1499938964844;
  constexpr double tm_melting = 273.1000061035156;
  if (tm < tm_missing && tm > tm_melting && m.lt.lcode(c.ltype(c.n)) == 1) tm = tfreeze;
  if (tm < tm_missing && m.st.iper > 1) {
    m.rs.sqerr += (tm - c.t(c.n)) * (tm - c.t(c.n));
    m.rs.terr = c.t(c.n) - tm;
    m.rs.rmserr = std::sqrt(m.rs.sqerr / m.st.iper);
  }
}

// The last guard: a period whose column or budget holds a non-finite value
// stops the run rather than print it.
void check_finite(const Model& m) {
  const Column& c = m.col;
  auto bad = [&m](const std::string& what) {
    char when[96];
    std::snprintf(when, sizeof when, "at the end of period %d (met record %02d %03d %02d %02d)",
                  m.st.iper, m.met.iyear, m.met.jday, m.met.ihour, m.met.imin);
    stop(std::string("Non-finite result ") + when + ": " + what + " is not a finite number");
  };
  const std::pair<const char*, const NodeArr<double>*> nodes[] = {
      {"the temperature t", &c.t},           {"the thickness dz", &c.dz},
      {"the bulk water density bw", &c.bw}, {"the liquid water density bl", &c.bl},
      {"the ice density bi", &c.bi}};
  for (int i = 1; i <= c.n; ++i)
    for (const auto& [name, a] : nodes)
      if (!std::isfinite((*a)(i))) bad(std::string(name) + " of node " + std::to_string(i));
  const std::pair<const char*, double> terms[] = {
      {"the net solar radiation", m.met.qsnet},  {"the net longwave radiation", m.sf.qlwnet},
      {"the sensible heat flux", m.sf.qsen},      {"the latent heat flux", m.sf.qlat},
      {"the heat brought by precipitation", m.sf.qprcp},
      {"the precipitation of the water budget", m.budget.prcp},
      {"the outflow of the water budget", m.budget.base + m.rs.uflow},
      {"the vapour loss of the water budget", m.budget.vapour}};
  for (const auto& [name, v] : terms)
    if (!std::isfinite(v)) bad(name);
}

void print_period(Model& m) {
  report_events(m);
  check_finite(m);
  if (m.cfg.itm > 0) error_statistics(m);
  m.diag = period_diagnostics(m.col, m.rs);
  if (m.cfg.ioutfmt == 0) {
    call_write(m);
  } else if (m.cfg.ioutfmt >= 2) {
    call_write2(m);
  }
  m.budget.base += m.rs.uflow;
  for (RunObserver* o : m.observers) o->period_end(m);
  m.rs.uflow = 0.0;
  m.energy.period = EnergyTerms{};
}

// The date of the current met record as the met file writes it.
std::string record_date(const MetState& met) {
  char s[48];
  std::snprintf(s, sizeof s, "%02d %3d %02d %02d", met.iyear, met.jday, met.ihour, met.imin);
  return s;
}

// A rejected pass: the same step rejected again and again without the period
// advancing stops the run instead of looping for ever.
PassResult rejected(Model& m, double dt_tried) {
  StepWatch& w = m.watch;
  ++w.rejected;
  w.rejected_dt = dt_tried;
  w.stage = m.st.rejected_by;
  if (w.rejected >= max_rejected_passes) {
    char dt[32];
    std::snprintf(dt, sizeof dt, "%.4E", dt_tried);
    stop("The time step makes no progress in period " + std::to_string(m.st.iper) + " (" +
         record_date(m.met) + "): the step of " + dt + " s was rejected " +
         std::to_string(w.rejected) + " times in a row by " + w.stage);
  }
  return PassResult::Rejected;
}

// Counts the passes of the current period; the outputs hear of a period that
// takes very many.
void watch_period(Model& m) {
  if (++m.watch.period_passes % stalling_passes != 0) return;
  for (RunObserver* o : m.observers) o->period_stalling(m);
}

}  // namespace

// ------------------------------------------------------------------ start-up

void read_file_list(const std::filesystem::path& dir, RunConfig& cfg) {
  std::ifstream ff;
  open_in(ff, dir / "FILENAME");
  FreeReader rd(ff, "FILENAME");
  if (!rd.begin()) stop("Error reading file \"FILENAME\": it holds no file names, expected six");
  for (int i = 1; i <= 6; ++i) {
    rd.get(cfg.fname[i], "file name " + std::to_string(i));
    cfg.fname[i] = pad160(cfg.fname[i]);
  }
  rd.end();
}

std::vector<std::filesystem::path> case_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  try {
    RunConfig cfg;
    read_file_list(dir, cfg);
    for (int i = 1; i <= 6; ++i) files.push_back(dir / file_name(cfg, i));
  } catch (const RunStop&) {
    files.clear();  // the run itself reports what is wrong with the list
  }
  return files;
}

void startup(Model& m, const std::filesystem::path& dir) {
  Column& c = m.col;
  LayerTypes& lt = m.lt;
  RunConfig& cfg = m.cfg;
  PhysConst& pc = m.pc;
  RunFiles& files = m.files;

  // 1. The file of file names.
  read_file_list(dir, cfg);
  // 2. Six distinct names, even for a file the run does not use.
  for (int i = 1; i <= 6; ++i) {
    for (int j = 1; j <= 6; ++j) {
      if (i != j && cfg.fname[i] == cfg.fname[j]) {
        freewrite(*files.console, {"  **WRITE:_I/O File name repeated.**"});
        stop("**Error in I/O file names. Execution Terminated **\nFILENAME names " +
             quote(file_name(cfg, i)) + " as file " + std::to_string(i) + " and as file " +
             std::to_string(j) + "; the six files need six names");
      }
    }
  }
  // An output opened under a second name of an input or of another output
  // would empty it before it is read.
  if (const auto conflict = same_file_conflict(case_file_roles(dir))) throw RunStop(*conflict, 2);
  // 3. Connect the files.
  std::ifstream parfile;
  open_in(parfile, in_dir(dir, cfg, 1));
  open_in(files.metfile, in_dir(dir, cfg, 2));
  files.met = std::make_unique<FreeReader>(files.metfile, file_name(cfg, 2));
  open_out(files.budget, in_dir(dir, cfg, 5), file_name(cfg, 5));
  open_out(files.report, in_dir(dir, cfg, 4), file_name(cfg, 4));
  open_out(files.outflow, in_dir(dir, cfg, 6), file_name(cfg, 6));

  // 4. Parameters and the initial profile.
  {
    FreeReader par(parfile, file_name(cfg, 1));
    getinput(par, c, lt, cfg, pc, files, dir.string(), *files.console, files.report);
  }
  parfile.close();

  // 5. Density limit of destructive metamorphism.
  for (int i = c.nsoil + 1; i <= c.n; ++i) c.bdm(i) = cfg.rhocmax / 1.15;

  // 6. Print option: tens digit the report style, units digit the budget table.
  cfg.ioutfmt = cfg.iprint / 10;
  cfg.ibudget = cfg.iprint - 10 * cfg.ioutfmt;

  // 7. Layer-type constants.
  calconstant(c, lt, cfg, pc, *files.console);

  // 8. Time step.
  m.st.dt = cfg.dtmin < 1.0 ? 1.0 : cfg.dtmin;
  m.st.dto = cfg.dtmin;

  // 9. Old-level state of every node.
  for (int i = 1; i <= c.n; ++i) {
    const int k = c.ltype(i);
    if (c.do_(i) <= 1e-12 && lt.lcode(k) == 1) {
      // No grain size given: that of snow of density bi(i), still 0 here.
      c.do_(i) = fd(c.bi(i));
      c.dest(i) = 999.0;
    }
    c.d(i) = c.do_(i);
    if (lt.lcode(k) < 2 && c.ipond(i) == 0 && c.to(i) - tfreeze_d > -melted_within) {
      // Snow at the melting point holds no ice on its liquid-water curve, and
      // the density routine would empty it before the node has a mass. It
      // starts just below, where a trace of ice keeps it a node: nearly all
      // its water liquid, it melts out in the first steps as any snow node
      // that reaches the melting point.
      freewrite(*files.console, {"Warning: snow node " + std::to_string(i) +
                                 " is given at or above the melting point; it starts 2e-6 K below"
                                 " it, its water nearly all liquid"});
      c.to(i) = tfreeze_d - 2.0 * melted_within;
    }
    density_old(c, lt, i);
    if (c.sso(i) > 0.95) {
      freewrite(*files.console, {"Initial value of effective saturation illegally",
                                 " exceeded 0.95 for node", i, ".  Lower water content slightly",
                                 " and restart program."});
      throw RunStop("");
    }
    // Both levels start equal; the first period's report line reads the new
    // temperature before any step has been solved.
    c.t(i) = c.to(i);
    c.bw(i) = c.bwo(i);
    c.bl(i) = c.blo(i);
    c.ss(i) = c.sso(i);
    c.melt(i) = nmelt(c.to(i), lt.tthaw(k), lt.tfrz(k));
    c.flo(i) = c.fl(i);
  }

  // 10. Old-level surface terms.
  const int n = c.n;
  m.sf.sigt3o = pc.sigma * c.to(n) * c.to(n) * c.to(n);
  m.sf.eso = fvapri(c.to(n), 100.0, pc.e0);
  m.sf.es = m.sf.eso;

  // 11. Specific heat of the bottom node, fixed for the run.
  const int k1 = c.ltype(1);
  c.ci(1) = ci_slope * c.to(1) - ci_offset;
  c.ct(1) = ((pc.cl * c.fl(1) + (1.0 - c.fl(1)) * c.ci(1)) * c.bwo(1) + lt.cvdry(k1)) / c.bt(1);

  m.budget.w0 = column_water(c);

  // The met records, and the measured temperatures along them, are checked
  // in full before the first pass: a damaged file stops the run here.
  if (cfg.imetcalc == 0) {
    const std::filesystem::path tm = in_dir(dir, cfg, 3);
    checkmet(in_dir(dir, cfg, 2), file_name(cfg, 2), cfg, cfg.itm > 0 ? &tm : nullptr,
             file_name(cfg, 3));
  }

  // 12. The time loop starts with the initial pass.
  m.st.init = 1;
  m.st.nstep = 0;
  m.st.iter = 0;
  m.st.iper = 0;
}

// ------------------------------------------------------------------ time loop

namespace {

PassResult pass_steps(Model& m) {
  Column& c = m.col;
  MetState& met = m.met;
  StepCtl& st = m.st;
  RunConfig& cfg = m.cfg;

  ++st.iter;  // count the pass
  watch_period(m);
  if (st.nstep == 0) {  // next met period
    ++st.iper;
    if (call_getmet(m) == 1) return PassResult::End;
    // The water the model receives: a negative value in the file is none.
    if (met.prcp > 0.0) m.budget.prcp += met.prcp * 1000.0 * cfg.dtmet / 3600.0;
  }
  // A full top node waits for the next precipitation to start a new node;
  // only then does the first step of the new node start short. A retry is not
  // lengthened back to the minimum when the minimum is the length just
  // rejected: it would be the same step again, rejected again for ever (rain
  // keeps a full top node waiting while no node starts). Once that has
  // happened, the rest of the period keeps the lengths the step control
  // chooses, instead of failing at the minimum before every short step.
  if ((st.newnode && met.prcp > 0.0) || met.ionset == 1) {  // a new node starts short
    const bool same_again = m.watch.rejected > 0 && m.watch.rejected_dt == cfg.dtmin;
    if (same_again && st.dt < cfg.dtmin) m.watch.kept_short = true;
    if (!m.watch.kept_short) st.dt = cfg.dtmin;
  }
  if (st.init < 1) {  // met values within the period
    subtime(met, st, cfg);
    // Each period takes exactly the rain it books: no half of the last one.
    if (st.nstep == 1) c.uo(c.n + 1) = -1000.0 * met.rainrate;
  }
  if (met.rainrate > 0.0 && c.sso(c.n) > 1.0) call_newsnow_rain(m);  // ponding
  if (met.snowrate > 0.0) call_newsnow_snow(m);  // snowfall
  if (c.n > nd - 1)  // node capacity
    throw DetailedStop("Increase nodal array size nd in \"const\"",
                       "New snow or rain made the column " + std::to_string(c.n) +
                           " nodes; it holds at most " + std::to_string(nd - 1));
  m.rs.node_steps += c.n;
  if (c.nosnow != 1) compaction(m);
  solar_absorption(m);
  m.sf.ea = fvaprw(met.tkair, met.rh, m.pc.e0);  // vapour pressure of the air
  sfcterms_first(c, m.lt, m.pc, cfg, met, m.sf, st, m.qturb,
                 m.events);  // linearised surface flux
  if (st.inew < 1) water_flow(m);  // percolation
  call_diffusion(m);  // vapour diffusion
  grain_growth(m);
  mass_update(c, m.lt, m.pc, cfg, met, st, m.rs, m.events);
  conductivity(c, m.lt, m.pc, st);
  call_thparam(m);  // heat-equation coefficients
  PassResult result = PassResult::Initial;
  if (st.init == 1) {  // initial pass
    initial_pass(m);
  } else {
    m.energy.thin_step = c.n >= 2 && c.mass(c.n) <= 80.0 * m.pc.dzmin;
    const double dt_tried = st.dt;
    if (call_thermal(m) == 1) {  // heat equation
      reset(c, m.lt, st);
      if (st.outcome == StepOutcome::accepted) st.outcome = StepOutcome::rejected_by_solver;
      return rejected(m, dt_tried);
    }
    energy_solved(m);
    sfcterms_second(c, m.lt, m.pc, cfg, met, m.sf, m.qturb, m.events);
    new_level_update(c, m.lt, st.thintop);  // new level
    fz(c.z, c.dz, c.hsnow, c.nsoil, c.n);  // node heights
    converge(c, m.lt, m.pc, met, cfg, st, m.conv, m.events);  // judge the step
    if (cfg.ibudget != 0 && (st.nstep == 0 || st.pdone)) call_flux(m);  // budget table line
    if (st.outcome == StepOutcome::rejected_by_convergence)
      return rejected(m, dt_tried);  // rejected by the step control
    m.watch.rejected = 0;
    energy_step(m, m.conv.forced);  // also books the vapour lost in the water budget
    // Water under the snow, booked before a split or merge moves the faces.
    m.rs.uflow +=
        ((c.uo(c.nsoil + 1) + c.u(c.nsoil + 1)) / 2.0 + m.rs.ubpass) * st.dto;  // water under the snow
    pass_on_faces(c, m.rs.emptied);
    old(c, met, m.sf, st);
    energy_structure_begin(m);
    const int nbefore = c.n;
    bool split = false;
    if (met.prcp <= 0.0 &&
        (c.dzo(c.n) > m.pc.dzmaxt || (c.n >= 2 && c.dzo(c.n - 1) > m.pc.dzmax2))) {
      c.nold = c.n;  // split a thick top node
      call_subdivide(m);
      st.dt = 1.0;
      split = true;
    }
    try {
      call_combinenodes(m);  // merge nodes
      combine_emptied(m);
    } catch (const RunStop& e) {
      // The root finder's stop names its period.
      if (std::string(e.what()).find("_rtsafe") == std::string::npos) throw;
      throw RunStop(std::string(e.what()) + ", in period " + std::to_string(st.iper) + " (" +
                        record_date(met) + ")",
                    e.status);
    }
    energy_structure_end(m, split || c.n != nbefore);
    // Shift the thin flags: nodes 1..n and the face above.
    const auto flags = static_cast<std::size_t>(c.n + 1);
    std::copy_n(c.ithin.data1(), flags, c.ithino.data1());
    std::fill_n(c.ithin.data1(), flags, 0);
    std::fill_n(c.idel.data1(), flags, 0);
    c.nold = c.n;
    result = PassResult::Accepted;
  }
  if (st.pdone) {  // end of a met period
    print_period(m);
    m.watch.period_passes = 0;
    m.watch.kept_short = false;
  }
  return result;
}

}  // namespace

PassResult pass(Model& m) {
  const PassResult result = pass_steps(m);
  report_events(m);
  return result;
}

void closing(Model& m) {
  m.budget.base += m.rs.uflow;  // water of a period not yet printed
  m.rs.uflow = 0.0;
  write_budget(*m.files.console,
               m.budget_start ? budget_piece(m.budget, *m.budget_start) : m.budget,
               column_water(m.col));
  write_energy(*m.files.console, m.energy.run);
  // The error line when measured temperatures were compared.
  if (m.cfg.itm > 0) {
    fwrite(m.files.report, "(/,5X,'root mean square error of surface temp = ',F10.4,/)",
           {m.rs.rmserr});
  }
}


int run_talvern(const std::filesystem::path& dir, std::ostream& console, RunCount* count) {
  RunSetup setup;
  setup.console = &console;
  setup.stops = &console;
  setup.count = count;
  return run_talvern(dir, setup);
}

namespace {

// The end of the last period of the outputs: where an interrupted run ended.
struct LastPeriod : RunObserver {
  MetDate date;
  void period_end(const Model& m) override { date = met_date(m.met); }
};

std::string signal_name(int s) {
  switch (s) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP: return "SIGHUP";
#endif
    default: return "signal " + std::to_string(s);
  }
}

// An interrupted run: every output closes with what it holds and says that
// the run ended early; a state asked for is the one of the last whole
// period, from which a restart continues the season.
int interrupted_end(Model& m, StateRun& states, const LastPeriod& last, int signal,
                    const RunSetup& setup) {
  const std::string when = iso_minute_text(last.date);
  for (RunObserver* o : m.observers) o->run_interrupted(m, "interrupted at " + when);
  const std::string line =
      "** Execution Interrupted at " + when + " by " + signal_name(signal) + " **";
  for (std::ofstream* f : {&m.files.report, &m.files.budget, &m.files.outflow})
    if (f->is_open()) *f << line << '\n';
  close_case_outputs(m);
  std::string saved;
  if (states.finish_interrupted(m)) {
    saved = setup.state.save_state.empty()
                ? "; its profile is saved in \"" + setup.state.save_profile.string() + "\""
                : "; its state is saved in \"" + setup.state.save_state.string() + "\"";
  }
  setup.console->flush();
  *setup.errors << "talvern: interrupted by " << signal_name(signal)
                << ": the outputs end with the period of " << when << saved << '\n';
  setup.errors->flush();
  return 128 + signal;
}

}  // namespace

int run_talvern(const std::filesystem::path& dir, const RunSetup& setup) {
  auto m = std::make_unique<Model>();
  m->files.console = setup.console;
  CaseFileCheck filecheck;
  m->observers.push_back(&filecheck);
  m->observers.insert(m->observers.end(), setup.observers.begin(), setup.observers.end());
  StateRun states(dir, setup.state);
  states.keep_last_period(setup.interrupt != nullptr);
  m->observers.push_back(&states);
  LastPeriod last;
  m->observers.push_back(&last);
  std::ostream& stops = *setup.stops;
  try {
    states.prepare();  // a restart state is checked before any output opens
    startup(*m, dir);
    states.start(*m);
    if (setup.after_startup) setup.after_startup(*m);
    energy_start(*m);
    if (setup.open_outputs) {
      const std::vector<RunObserver*> made = setup.open_outputs();
      m->observers.insert(m->observers.begin() + 1, made.begin(), made.end());
    }
    for (RunObserver* o : m->observers) o->run_start(*m);
    // The time loop, from the first met record to the end of the met file;
    // a signal ends it at the end of a pass.
    while (pass(*m) != PassResult::End) {
      if (setup.interrupt != nullptr && *setup.interrupt != 0)
        return interrupted_end(*m, states, last, *setup.interrupt, setup);
    }
    for (RunObserver* o : m->observers) o->run_end(*m);
    closing(*m);
    close_case_outputs(*m);
    // The last pass only finds the end of the met file.
    if (setup.count != nullptr) *setup.count = RunCount{m->st.iter - 1, m->rs.node_steps};
    states.finish(*m);
  } catch (const OutputError& e) {
    report_events(*m);  // the lines just before the stop
    for (RunObserver* o : m->observers) o->run_stopped(*m);
    setup.console->flush();
    *setup.errors << e.what() << '\n';
    setup.errors->flush();
    return e.status;
  } catch (const DetailedStop& s) {
    report_events(*m);  // the lines just before the stop
    for (RunObserver* o : m->observers) o->run_stopped(*m);
    char when[96];
    std::snprintf(when, sizeof when, " in period %d (met record %02d %03d %02d %02d)", m->st.iper,
                  m->met.iyear, m->met.jday, m->met.ihour, m->met.imin);
    stops << s.what() << '\n' << s.detail << when << '\n';
    stops.flush();
    return s.status;
  } catch (const RunStop& s) {
    report_events(*m);  // the lines just before the stop
    for (RunObserver* o : m->observers) o->run_stopped(*m);
    if (std::string(s.what()).size() > 0) stops << s.what() << '\n';
    stops.flush();
    return s.status;
  } catch (const std::exception& e) {
    report_events(*m);  // the lines just before the stop
    for (RunObserver* o : m->observers) o->run_stopped(*m);
    // Nothing in a run should get here; if it does, say so plainly.
    stops << "Internal error: " << e.what() << '\n';
    stops.flush();
    return 2;
  }
  stops << "** Execution Completed ** " << '\n';
  return 0;
}

int run_talvern(const std::filesystem::path& dir, std::ostream& console, const StateOptions& o) {
  RunSetup setup;
  setup.console = &console;
  setup.stops = &console;
  setup.state = o;
  return run_talvern(dir, setup);
}

}  // namespace talvern
