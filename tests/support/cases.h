// Small cases written for the tests of the time loop: parameter files and
// met records built from a few numbers, so that each test states its forcing.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "run/talvern.h"
#include "tests/support/casedir.h"

namespace talvern::test {

// One hourly met record of the simple layout (no density field, no cloud
// group): the options used by the cases below need fields 1 to 13 only.
struct MetRec {
  int jday = 1, ihour = 0;
  double tkair = 270.0, rh = 80.0, wnsp = 2.0, qsi = 0.0, qli = 250.0, prcp = 0.0;
  int iptype = 0;
  double cloud = -1.0;  // with a value of 0 or more, the cloud group follows (low layer, type 1)
};

inline std::string met_line(const MetRec& r) {
  char buf[300];
  std::snprintf(buf, sizeof buf, "90 %d %d 0 %.6f %.6f %.6f %.6f 9999. %.6f %.6f %d 0.", r.jday,
                r.ihour, r.tkair, r.rh, r.wnsp, r.qsi, r.qli, r.prcp, r.iptype);
  std::string s = buf;
  if (r.cloud >= 0.0) {
    std::snprintf(buf, sizeof buf, " %.3f %d 0. 0 0. 0", r.cloud, r.cloud > 0.0 ? 1 : 0);
    s += buf;
  }
  return s + "\n";
}

// Hourly records for `hours` hours starting on day 1 at 0 h; `fill` sets the
// forcing of hour h (counted from 0).
inline std::string met_hours(int hours, const std::function<void(int, MetRec&)>& fill) {
  std::string s;
  for (int h = 0; h < hours; ++h) {
    MetRec r;
    r.jday = 1 + h / 24;
    r.ihour = h % 24;
    fill(h, r);
    s += met_line(r);
  }
  return s;
}

// A parameter file: a sand column of `nsoil` nodes under an empty snow layer
// type (or, with `snow` nodes, a snow layer of that many nodes), measured
// radiation, fixed new-snow density 100 kg/m^3, fixed albedo, no geometry.
// `nodes` holds the node groups, bottom first ("T dz bw d" per line).
inline std::string column_file(int nsoil, int nsnow, const std::string& nodes,
                               int iprint = 1, int ioutfl = 0, int ilwrad = 0) {
  std::string s;
  char buf[400];
  std::snprintf(buf, sizeof buf,
                "2 24.0 %d 850. 0 %d 0 0 400. 0 %d 3600. 0 0.78 0.04 100. 150. 0 0 3.67e5\n",
                iprint, ilwrad, ioutfl);
  s += buf;
  s += "2.0 2.0 2.0\n";
  std::snprintf(buf, sizeof buf,
                "%d 3 0.5 0.01 999. 1.0 1.0 1.0 1.0 1.0\n%d 1 0.0 0.001 999. 1.0 1.0 1.0 1.0 1.0\n",
                nsoil, nsnow);
  s += buf;
  s += "3 5. 5. 900. 300. 0.05 0.05\n";
  s += nodes;
  return s;
}

// Node groups of a soil column of n nodes of equal thickness dz, with
// temperatures from tbot (node 1) to ttop (node n) and bulk water bw.
inline std::string soil_nodes(int n, double dz, double tbot, double ttop, double bw) {
  std::string s;
  char buf[200];
  for (int i = 1; i <= n; ++i) {
    const double t = n == 1 ? tbot : tbot + (ttop - tbot) * (i - 1) / (n - 1);
    std::snprintf(buf, sizeof buf, "%.6f %.6f %.4f 0.\n", t, dz, bw);
    s += buf;
  }
  return s;
}

// A case written to a fresh folder and started up, ready for its passes to
// be driven one by one.
struct ModelRun {
  CaseDir dir;
  std::ostringstream console;
  std::unique_ptr<Model> m = std::make_unique<Model>();
  ModelRun(const std::string& tag, const std::string& column, const std::string& met) : dir(tag) {
    dir.standard_filename();
    dir.write("column.in", column);
    dir.write("met.in", met);
    m->files.console = &console;
    startup(*m, dir.path());
  }
};

}  // namespace talvern::test
