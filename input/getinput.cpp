#include "input/getinput.h"

#include <cmath>
#include <initializer_list>

#include "input/ranges.h"
#include "input/soilchart.h"
#include "files/input_file.h"
#include "textio/fixedwrite.h"
#include "textio/stop.h"

namespace talvern {

namespace {
// "(k)", the index suffix of a layer-type field in messages.
std::string paren(int k) {
  std::string s(1, '(');
  s += std::to_string(k);
  s += ')';
  return s;
}
}  // namespace

namespace {

const char* const snowlabel = "   Snow   ";

// Starts the next value group; the end of the file before it is fatal.
void open_group(FreeReader& in, const std::string& what) {
  if (!in.begin()) stop("ERROR: End of " + in.file() + " found before the " + what);
}

// Stops on an input value that would crash or silently falsify the run.
void require(bool ok, const std::string& field, const std::string& rule, int line,
             const std::string& file) {
  if (!ok)
    stop("Bad input value for " + field + ": " + rule + " (line " + std::to_string(line) +
         " of " + file + ")");
}

void require_finite(std::initializer_list<double> vs, const std::string& group, int line,
                    const std::string& file) {
  for (double v : vs) require(std::isfinite(v), group, "not a number", line, file);
}

// Stops on a value outside the accepted range of `name` (for layer types of
// kind `applies`); `label` is the field as the message names it.
void in_range(double v, const char* name, const std::string& label, int line,
              const std::string& file, Applies applies = Applies::All) {
  const AcceptedRange* r = accepted_range(name, applies);
  require(r->contains(v), label, r->rule, line, file);
}

bool valid_code(int code) { return code == 1 || code == 2 || code == 3 || (code >= 90 && code <= 99); }

// Warning thresholds are compared in double but printed as the single
// precision numbers they were held in.
double single(double x) { return static_cast<double>(static_cast<float>(x)); }

}  // namespace

void getinput(FreeReader& in, Column& c, LayerTypes& lt, RunConfig& cfg, const PhysConst& pc,
              RunFiles& files, const std::string& dir, std::ostream& console,
              std::ostream& report) {
  const std::string& file = in.file();

  // Group 1: run options and parameters.
  open_group(in, "run options");
  in.get(lt.ln, "ln");
  in.get(cfg.pinv, "pinv");
  in.get(cfg.iprint, "iprint");
  in.get(cfg.bp, "bp");
  in.get(cfg.isolar, "isolar");
  in.get(cfg.ilwrad, "ilwrad");
  in.get(cfg.islope, "islope");
  in.get(cfg.ivisfr, "ivisfr");
  in.get(cfg.bext, "bext");
  in.get(cfg.itm, "itm");
  in.get(cfg.ioutfl, "ioutfl");
  in.get(cfg.dtmet, "dtmet");
  in.get(cfg.imetcalc, "imetcalc");
  in.get(cfg.albedo, "albedo");
  in.get(cfg.ssrsnow, "ssrsnow");
  in.get(cfg.rhonew, "rhonew");
  in.get(cfg.rhocmax, "rhocmax");
  in.get(cfg.istab, "istab");
  in.get(cfg.ispare, "ispare");
  in.get(cfg.Eta0, "Eta0");
  int line = in.line();
  in.end();
  require(lt.ln >= 1 && lt.ln <= nlt, "ln", "1 to 5 allowed", line, file);
  require_finite({cfg.pinv, cfg.bp, cfg.bext, cfg.albedo, cfg.rhonew, cfg.rhocmax, cfg.Eta0},
                 "the run options", line, file);
  // The met period divides the rates of change of the forcing.
  in_range(cfg.dtmet, "dtmet", "dtmet", line, file);
  // Ranges outside which the exchange and compaction formulas overflow or
  // divide by zero: a pressure at the Earth's surface, a non-negative
  // extinction, a viscosity and a density limit of snow.
  in_range(cfg.bp, "bp", "bp", line, file);
  in_range(cfg.bext, "bext", "bext", line, file);
  in_range(cfg.albedo, "albedo", "albedo", line, file);
  in_range(cfg.Eta0, "Eta0", "Eta0", line, file);
  // Effective saturation is scaled by 1 - ssrsnow.
  in_range(cfg.ssrsnow, "ssrsnow", "ssrsnow", line, file);
  in_range(cfg.rhocmax, "rhocmax", "rhocmax", line, file);
  require(cfg.imetcalc == 0 || cfg.imetcalc == 1, "imetcalc", "0 (met file) or 1 (synthetic)",
          line, file);

  // Measured temperatures: any itm from 1 on compares them, so the file is
  // needed for all of those values.
  if (cfg.itm >= 1) {
    const std::string name = file_name(cfg, 3);
    const std::string path = dir.empty() || (!name.empty() && name[0] == '/') ? name : dir + "/" + name;
    if (files.tmfile.is_open()) files.tmfile.close();
    files.tmfile.clear();
    check_input_file(path, name);
    files.tmfile.open(path);
    if (!files.tmfile.is_open()) stop("ERROR: Cannot open measured-temperature file " + name);
  }

  // Computed met values bring their own radiation.
  if (cfg.imetcalc == 1) {
    cfg.isolar = 1;
    cfg.ilwrad = 1;
  }

  // Group 2: instrument heights.
  open_group(in, "instrument heights");
  in.get(cfg.hgt[1], "hgt(1)");
  in.get(cfg.hgt[2], "hgt(2)");
  in.get(cfg.hgt[3], "hgt(3)");
  line = in.line();
  in.end();
  require_finite({cfg.hgt[1], cfg.hgt[2], cfg.hgt[3]}, "hgt", line, file);
  for (int j = 1; j <= 3; ++j) in_range(cfg.hgt[j], "hgt", "hgt", line, file);

  // Group 3: layer-type table, bottom of the column first.
  TypeArr<int> typeline;
  open_group(in, "layer-type table");
  for (int k = 1; k <= lt.ln; ++k) {
    const std::string kk = paren(k);
    in.get(lt.nnode(k), "nnode" + kk);
    in.get(lt.lcode(k), "lcode" + kk);
    in.get(lt.quartz(k), "quartz" + kk);
    in.get(lt.z0(k), "z0" + kk);
    in.get(lt.Cd(k), "Cd" + kk);
    in.get(lt.cdce(k), "cdce" + kk);
    in.get(lt.cdch(k), "cdch" + kk);
    in.get(lt.cwlat(k), "cwlat" + kk);
    in.get(lt.cwsen(k), "cwsen" + kk);
    in.get(lt.vfac(k), "vfac" + kk);
    typeline(k) = in.line();  // the line on which this layer type ends
  }
  line = in.line();
  in.end();
  bool snow_below = false;
  for (int k = 1; k <= lt.ln; ++k) {
    const std::string kk = paren(k);
    require(valid_code(lt.lcode(k)), "lcode" + kk, "1, 2, 3 or 90 to 99 allowed", typeline(k), file);
    require(lt.nnode(k) >= 0, "nnode" + kk, "must be 0 or more", typeline(k), file);
    // Nodes 1..nsoil are taken to be the soil, so no soil may lie on snow.
    require(lt.lcode(k) == 1 || !snow_below, "lcode" + kk,
            "soil layer types must come before snow layer types", typeline(k), file);
    if (lt.lcode(k) == 1) snow_below = true;
    require_finite({lt.quartz(k), lt.z0(k), lt.Cd(k), lt.cdce(k), lt.cdch(k), lt.cwlat(k),
                    lt.cwsen(k), lt.vfac(k)},
                   "layer type " + std::to_string(k), typeline(k), file);
    const int tl = typeline(k);
    in_range(lt.quartz(k), "quartz", "quartz" + kk, tl, file);
    in_range(lt.cwlat(k), "cwlat", "cwlat" + kk, tl, file);
    in_range(lt.cwsen(k), "cwsen", "cwsen" + kk, tl, file);
    in_range(lt.vfac(k), "vfac", "vfac" + kk, tl, file);
    if (lt.lcode(k) == 1) {
      // The snow surface takes its transfer from the roughness length; its
      // drag coefficient is checked where it is derived.
      in_range(lt.z0(k), "z0", "z0" + kk, tl, file, Applies::Snow);
    } else {
      // A soil's drag coefficient is a square of k/ln(zwind/z0), far below
      // 1, unless it is to be derived from z0; the exchange ratios divide it.
      in_range(lt.Cd(k), "Cd", "Cd" + kk, tl, file, Applies::Soil);
      if (lt.Cd(k) > accepted_range("Cd", Applies::Soil)->code_from)
        require(lt.z0(k) > 0.0 && lt.z0(k) < cfg.hgt[2], "z0" + kk,
                accepted_range("z0", Applies::Soil)->rule, tl, file);
      in_range(lt.cdce(k), "cdce", "cdce" + kk, tl, file, Applies::Soil);
      in_range(lt.cdch(k), "cdch", "cdch" + kk, tl, file, Applies::Soil);
    }
  }

  // Group 4: time-step controls.
  open_group(in, "time-step controls");
  in.get(cfg.ngoodmin, "ngoodmin");
  in.get(cfg.dtmin, "dtmin");
  in.get(cfg.dtsmin, "dtsmin");
  in.get(cfg.dtmax, "dtmax");
  in.get(cfg.dtssmax, "dtssmax");
  in.get(cfg.dssallowed, "dssallowed");
  in.get(cfg.errtallowd, "errtallowd");
  line = in.line();
  in.end();
  require_finite({cfg.dtmin, cfg.dtsmin, cfg.dtmax, cfg.dtssmax, cfg.dssallowed, cfg.errtallowd},
                 "the time-step controls", line, file);
  // No step rule goes below 0.01 s, and a step that can never be accepted, or
  // a maximum below the minimum, would stall the run.
  in_range(cfg.dtmin, "dtmin", "dtmin", line, file);
  // A met period shorter than the minimum step cannot be cut into steps.
  require(cfg.dtmin <= cfg.dtmet, "dtmin", "must be at most the met period dtmet", line, file);
  require(cfg.dtmax >= cfg.dtmin, "dtmax", "must be at least dtmin", line, file);
  require(cfg.dtssmax >= cfg.dtmin, "dtssmax", "must be at least dtmin", line, file);
  in_range(cfg.dssallowed, "dssallowed", "dssallowed", line, file);
  in_range(cfg.errtallowd, "errtallowd", "errtallowd", line, file);

  // No step may exceed half a met period (compared in whole seconds).
  const double h = std::trunc(cfg.dtmet / 2.0);
  if (std::trunc(cfg.dtmax) > h) cfg.dtmax = h;
  if (std::trunc(cfg.dtssmax) > h) cfg.dtssmax = h;

  if (cfg.dtsmin > 10.001) stop("**Max allowable DTSMIN is 10 sec**");

  // Node counts; snow types take fixed properties, soils come from the chart.
  long long n = 0, nsoil = 0;
  for (int k = 1; k <= lt.ln; ++k) {
    n += lt.nnode(k);
    if (lt.lcode(k) == 1) {
      c.nosnow = lt.nnode(k) < 1 ? 1 : 0;
      lt.rhodry(k) = 0.0;
      lt.plast(k) = 0.0;
      lt.alb(k) = cfg.albedo;
      lt.em(k) = pc.emsnow;
      lt.soilname(k) = snowlabel;
    } else {
      soilchart(lt.lcode(k), k, lt, in);
      nsoil += lt.nnode(k);
    }
  }
  // One node slot must stay free above the top node.
  if (n >= nd) stop("Array size (nd)is less than node number (n)+1");
  // A column without any node has no surface to run on.
  if (n < 1) stop("ERROR: The initial profile holds no node (n = 0)");
  c.n = static_cast<int>(n);
  c.nsoil = static_cast<int>(nsoil);

  // Group 6: site geometry.
  if (cfg.isolar + cfg.islope >= 1) {
    open_group(in, "site geometry");
    in.get(cfg.xlat, "xlat");
    in.get(cfg.xlongc, "xlongc");
    in.get(cfg.slope, "slope");
    in.get(cfg.azim, "azim");
    in.get(cfg.itzone, "itzone");
    line = in.line();
    in.end();
    require_finite({cfg.xlat, cfg.xlongc, cfg.slope, cfg.azim}, "the site geometry", line, file);
    // The geometry of a horizontal surface holds at any latitude; that of a
    // slope only in the northern hemisphere.
    if (cfg.islope > 0 && cfg.xlat <= 0.0) stop("Slope opt. not implemented for S. Hemisph.");
    in_range(cfg.xlat, "xlat", "xlat", line, file);
  }

  // Group 7: fixed visible fraction, else derived from the cloud cover.
  if (cfg.ivisfr == 2) {
    open_group(in, "visible fraction");
    in.get(cfg.fvis, "fvis");
    line = in.line();
    in.end();
    require_finite({cfg.fvis}, "fvis", line, file);
    in_range(cfg.fvis, "fvis", "fvis", line, file);
  } else {
    cfg.fvis = 999.0;
  }

  // Initial profile, node 1 at the bottom of the soil.
  const double dzmin = single(pc.dzmin);
  for (int i = 1; i <= c.n; ++i) {
    try {
      if (!in.begin()) stop("ERROR: End of data list found in layer.in file.");
      in.get(c.to(i), "to(" + std::to_string(i) + ")");
      in.get(c.dzo(i), "dzo(" + std::to_string(i) + ")");
      in.get(c.bwo(i), "bwo(" + std::to_string(i) + ")");
      in.get(c.do_(i), "do(" + std::to_string(i) + ")");
    } catch (const InputError& e) {
      if (e.kind == InputError::Kind::EndOfFile)
        stop("ERROR: End of data list found in layer.in file.");
      throw;
    }
    line = in.line();
    in.end();
    const std::string node = " of node " + std::to_string(i);
    in_range(c.to(i), "to", "to" + node, line, file);
    // A node thinner than dzmin is only warned about, but one of a few
    // micrometres makes the heat balance so stiff that the run crawls.
    in_range(c.dzo(i), "dzo", "dzo" + node, line, file);
    in_range(c.bwo(i), "bwo", "bwo" + node, line, file);
    in_range(c.do_(i), "do", "do" + node, line, file);
    if (c.dzo(i) < pc.dzmin)
      freewrite(console, {"WARNING: Initial thickness of node ", i,
                          "is less than prescribed minimum of ", dzmin});
  }

  // Thick top nodes are divided later; the report notes them.
  if (c.n >= 1 && c.dzo(c.n) > pc.dzmaxt)
    freewrite(report, {"WARNING: Initial thickness of node", c.n,
                       "exceeds prescribed maximum of ", single(pc.dzmaxt)});
  if (c.n >= 2 && c.dzo(c.n - 1) > pc.dzmax2)
    freewrite(report, {"WARNING: Initial thickness of node", c.n - 1,
                       "exceeds prescribed maximum of ", single(pc.dzmax2)});
}

}  // namespace talvern
