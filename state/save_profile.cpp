// The end state as the parameter file of a new case: the case's own
// parameter file, line for line, with the layer-type groups carrying the
// state's node counts and the node lines replaced by the state's nodes.
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "state/state_file.h"

namespace talvern {

namespace {

std::string num(double x) {
  char b[40];
  const auto r = std::to_chars(b, b + sizeof b, x, std::chars_format::general, 17);
  return std::string(b, r.ptr);
}

// Reads one group of `count` values as text; returns the line it ends on.
int group(FreeReader& in, int count, std::vector<std::string>& values, const char* what) {
  if (!in.begin()) stop("Cannot save the profile: the parameter file ends before its " +
                        std::string(what));
  values.assign(static_cast<std::size_t>(count), std::string());
  for (auto& v : values) in.get(v, what);
  const int line = in.line();
  in.end();
  return line;
}

int to_int(const std::string& s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

void save_profile(const Model& m, const std::filesystem::path& dir,
                  const std::filesystem::path& path) {
  const std::string name = file_name(m.cfg, 1);
  std::ifstream f(dir / name, std::ios::binary);
  std::ostringstream all;
  all << f.rdbuf();
  std::vector<std::string> lines;
  {
    std::istringstream in(all.str());
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
  }

  // Where the groups stand: the layer-type table follows the instrument
  // heights, the node lines follow the last group before them.
  std::istringstream in(all.str());
  FreeReader rd(in, name);
  std::vector<std::string> g1, v;
  group(rd, 20, g1, "run options");
  const int ln = to_int(g1[0]);
  const int isolar = to_int(g1[4]), islope = to_int(g1[6]), ivisfr = to_int(g1[7]);
  const int end2 = group(rd, 3, v, "instrument heights");
  std::vector<std::string> types;
  const int end3 = group(rd, 10 * ln, types, "layer-type table");
  int last = group(rd, 7, v, "time-step controls");
  for (int k = 0; k < ln; ++k) {
    const int code = to_int(types[static_cast<std::size_t>(10 * k + 1)]);
    if (code >= 90 && code <= 99) last = group(rd, 9, v, "soil descriptions");
  }
  if (isolar + islope >= 1) last = group(rd, 5, v, "site geometry");
  if (ivisfr == 2) last = group(rd, 1, v, "visible fraction");

  std::string out;
  for (int l = 1; l <= end2; ++l) out += lines[static_cast<std::size_t>(l - 1)] + '\n';
  for (int k = 1; k <= ln; ++k) {
    out += std::to_string(m.lt.nnode(k));
    for (int j = 1; j < 10; ++j) out += ' ' + types[static_cast<std::size_t>(10 * (k - 1) + j)];
    out += k == ln ? "   / layer types with the node counts of the saved state\n" : "\n";
  }
  for (int l = end3 + 1; l <= last; ++l) out += lines[static_cast<std::size_t>(l - 1)] + '\n';
  const Column& c = m.col;
  for (int i = 1; i <= c.n; ++i) {
    out += num(c.to(i)) + ' ' + num(c.dzo(i)) + ' ' + num(c.bwo(i)) + ' ' + num(c.do_(i));
    out += i == c.n ? "   / nodes of the state of " + met_text(met_date(m.met)) + "\n" : "\n";
  }

  std::ofstream o(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!o) stop("Cannot create profile file \"" + path.string() + "\"");
  o << out;
  o.close();
  if (!o) stop("Cannot write profile file \"" + path.string() + "\"");
}

}  // namespace talvern
