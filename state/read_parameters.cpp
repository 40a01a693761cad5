// The parameter file of a case read once more, on its own, before the run
// opens any output: a restart checks its layer types against the state, and
// every saved state carries a checksum of the file's values.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "input/getinput.h"
#include "files/input_file.h"
#include "state/state_file.h"

namespace talvern {

namespace {

// FNV-1a over the bytes of the values, in the order the file gives them.
struct Checksum {
  std::uint64_t h = 14695981039346656037ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 1099511628211ull;
    }
  }
  void add(double x) {
    if (x == 0.0) x = 0.0;  // -0 and 0 are the same value
    bytes(&x, sizeof x);
  }
  void add(int x) { bytes(&x, sizeof x); }
  void add(const std::string& s) { bytes(s.data(), s.size()); }
  std::string text() const {
    char b[40];
    std::snprintf(b, sizeof b, "fnv1a64:%016llx", static_cast<unsigned long long>(h));
    return b;
  }
};

std::string values_checksum(const Model& m) {
  const RunConfig& g = m.cfg;
  const LayerTypes& lt = m.lt;
  const Column& c = m.col;
  Checksum s;
  s.add(lt.ln);
  for (double x : {g.pinv, g.bp, g.bext, g.dtmet, g.albedo, g.ssrsnow, g.rhonew, g.rhocmax,
                   g.Eta0, g.hgt[1], g.hgt[2], g.hgt[3], g.dtmin, g.dtsmin, g.dtmax, g.dtssmax,
                   g.dssallowed, g.errtallowd, g.xlat, g.xlongc, g.slope, g.azim, g.fvis})
    s.add(x);
  for (int x : {g.iprint, g.isolar, g.ilwrad, g.islope, g.ivisfr, g.itm, g.ioutfl, g.imetcalc,
                g.istab, g.ispare, g.ngoodmin, g.itzone})
    s.add(x);
  for (int k = 1; k <= lt.ln; ++k) {
    s.add(lt.nnode(k));
    s.add(lt.lcode(k));
    s.add(lt.itext(k));
    for (double x : {lt.quartz(k), lt.z0(k), lt.Cd(k), lt.cdce(k), lt.cdch(k), lt.cwlat(k),
                     lt.cwsen(k), lt.vfac(k), lt.rhosol(k), lt.rhodry(k), lt.cpsol(k),
                     lt.kdry(k), lt.plast(k), lt.alb(k), lt.em(k)})
      s.add(x);
    s.add(lt.soilname(k));
  }
  for (int i = 1; i <= c.n; ++i) {
    for (double x : {c.to(i), c.dzo(i), c.bwo(i), c.do_(i)}) s.add(x);
  }
  return s.text();
}

std::string unpadded(const std::string& s) {
  const auto e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

}  // namespace

ParameterCase read_parameters(const std::filesystem::path& dir) {
  ParameterCase pc;
  auto m = std::make_unique<Model>();
  try {
    check_input_file(dir / "FILENAME", "FILENAME");
    std::ifstream ff(dir / "FILENAME");
    if (!ff) return pc;
    FreeReader rd(ff, "FILENAME");
    if (!rd.begin()) return pc;
    std::string names[7];
    for (int i = 1; i <= 6; ++i) rd.get(names[i], "file name");
    pc.file = unpadded(names[1]);
    pc.metfile = unpadded(names[2]);
    check_input_file(dir / pc.file, pc.file);
    std::ifstream par(dir / pc.file);
    if (!par) return pc;
    for (int i = 1; i <= 6; ++i) m->cfg.fname[static_cast<std::size_t>(i)] = names[i];
    std::ostringstream sink;
    FreeReader in(par, pc.file);
    getinput(in, m->col, m->lt, m->cfg, m->pc, m->files, dir.string(), sink, sink);
    pc.ln = m->lt.ln;
    for (int k = 1; k <= m->lt.ln; ++k) pc.lcode.push_back(m->lt.lcode(k));
    pc.imetcalc = m->cfg.imetcalc;
    pc.dtmet = m->cfg.dtmet;
    pc.itm = m->cfg.itm;
    // as the met reader reads a record: the new-snow density, then three cloud layers
    pc.met_values = 13 + (m->cfg.rhonew <= 0.0 ? 1 : 0) +
                    (m->cfg.ilwrad > 0 || m->cfg.isolar > 0 || m->cfg.islope > 0 ? 6 : 0);
    pc.checksum = values_checksum(*m);
    pc.ok = true;
  } catch (const RunStop&) {
    pc.ok = false;  // the run's own start-up says what is wrong
    pc.itm = m->cfg.itm;
  }
  return pc;
}

}  // namespace talvern
