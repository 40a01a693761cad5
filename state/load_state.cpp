// Reading a state file: its layout first (read_state), then every value of the
// field table with its range (load_state). Any fault is one line naming the
// file, the line and the field.
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "files/input_file.h"
#include "state/state_fields.h"
#include "state/state_file.h"
#include "textio/quote.h"

namespace talvern {

namespace {

// Each check in this file ends here when it fails, and since the call never returns, the code
// after a failed check may rely on what was checked: entry() uses its iterator without an else
// branch.
[[noreturn]] void fail(const std::string& file, int line, const std::string& what) {
  throw StateError("Error reading state file \"" + file + "\" at line " + std::to_string(line) +
                   ": " + what);
}

// Breaks at any run of white space, so the result holds no empty words; a blank string gives an
// empty vector, and a caller must rule that out before it takes word 0.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The carriage return counts as blank because the file is opened in binary mode: a line ending in
// CR LF then compares equal to the same line ending in LF alone.
std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// The whole word must be used up: "12" passes, while "12x", "1.5", "+5" and a number too large for
// int are refused. After a refusal v may still have changed ("12x" leaves 12), so look at the
// result first.
bool to_int(const std::string& t, int& v) {
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// from_chars takes no leading plus sign, so one is stepped over here. It ignores the locale, so
// the decimal mark is a point everywhere. It also accepts "inf" and "nan", which value() turns
// away afterwards.
bool to_double(const std::string& t, double& v) {
  const char* b = t.data();
  const char* e = b + t.size();
  if (b != e && *b == '+') ++b;
  const auto r = std::from_chars(b, e, v);
  return r.ec == std::errc() && r.ptr == e;
}

// Applies the entries of a state file to a Model through the field table.
struct Reader {
  // Both members are references, so the state file and the model must outlive the reader; values
  // go straight into the model, with no copy to fall back on.
  const StateFile& sf;
  Model& m;
  // Names already asked for, with the header names put in at the start; load_state reports an
  // entry of the file that is not in this set as unknown.
  std::set<std::string> used;

  // Marks the name as used and checks that the file gives it in the wanted form, table or value
  // line. A missing field has no line of its own, so it is reported at the last line of the file.
  const StateFile::Entry& entry(const char* name, bool table) {
    const auto it = sf.entries.find(name);
    if (it == sf.entries.end()) {
      fail(sf.path, sf.last_line, std::string("field ") + name + " missing");
    }
    used.insert(name);
    if (it->second.table != table) {
      fail(sf.path, it->second.line,
           std::string("field ") + name + (table ? " must be a node table" : " must be a value line"));
    }
    return it->second;
  }

  [[noreturn]] void bad(const std::string& name, int line, const std::string& what) {
    fail(sf.path, line, "field " + name + ": " + what);
  }

  void value(const std::string& name, int line, const std::string& t, int& v) {
    if (!to_int(t, v)) bad(name, line, "expected an integer, found " + quote(t));
  }
  void value(const std::string& name, int line, const std::string& t, bool& v) {
    int i = 0;
    if (!to_int(t, i) || (i != 0 && i != 1)) bad(name, line, "expected 0 or 1, found " + quote(t));
    v = i == 1;
  }
  void value(const std::string& name, int line, const std::string& t, double& v) {
    if (!to_double(t, v)) bad(name, line, "expected a number, found " + quote(t));
    if (!std::isfinite(v)) bad(name, line, "value " + t + " is not finite");
  }

  // Runs after the value is stored, so a refused value is already in the model when the error is
  // thrown.
  void check(const std::string& name, int line, double v, Check c) {
    switch (c) {
      case Check::none:
        return;
      case Check::count:
        // One below nd, because nodes() fills one row more than the node count: with n = nd - 1
        // the last row is nd.
        if (v < 0 || v > nd - 1) bad(name, line, "node count outside 0 to " + std::to_string(nd - 1));
        return;
      case Check::positive:
        if (!(v > 0.0)) bad(name, line, "value must be above 0");
        return;
      case Check::kelvin:
        if (v < 0.0) bad(name, line, "temperature below 0 K");
        return;
      case Check::water:
        if (v < 0.0 || v > m.pc.rhow)
          bad(name, line, "bulk water density outside 0 to that of water (1000 kg/m3)");
        return;
      case Check::nonneg:
        if (v < 0.0) bad(name, line, "value must not be negative");
        return;
    }
  }

  // The type of v picks the value() overload that parses the word; the cast to double then lets
  // one check() serve every scalar type.
  template <class T>
  void scalar(const char* name, T& v, Check c) {
    const auto& e = entry(name, false);
    if (e.values.size() != 1) bad(name, e.line, "expected one value");
    value(name, e.line, e.values[0], v);
    check(name, e.line, static_cast<double>(v), c);
  }

  // Fills separate variables from one value line, in the order of the pointers. The values get no
  // range check beyond what value() tests.
  template <class T>
  void list(const char* name, const std::vector<T*>& vs) {
    const auto& e = entry(name, false);
    if (e.values.size() != vs.size()) {
      bad(name, e.line, "expected " + std::to_string(vs.size()) + " values, found " +
                            std::to_string(e.values.size()));
    }
    for (std::size_t k = 0; k < vs.size(); ++k) value(name, e.line, e.values[k], *vs[k]);
  }

  // Uses m.lt.ln as just loaded, so the field table must visit lt.ln before any field read here.
  // With ln = 3 the line needs three values, and values[0] goes to a(1).
  template <class T>
  void types(const char* name, TypeArr<T>& a) {
    const auto& e = entry(name, false);
    const int ln = m.lt.ln;
    if (ln < 1 || ln > nlt) bad("lt.ln", sf.entries.at("lt.ln").line, "layer types outside 1 to 5");
    if (static_cast<int>(e.values.size()) != ln) {
      bad(name, e.line, "expected " + std::to_string(ln) + " values (one per layer type), found " +
                            std::to_string(e.values.size()));
    }
    for (int k = 1; k <= ln; ++k) value(name, e.line, e.values[static_cast<std::size_t>(k - 1)], a(k));
  }

  // Needs col.n to be loaded already. The table has one row beyond the column: n = 10 needs 11
  // rows.
  template <class T>
  void nodes(const char* name, NodeArr<T>& a, Check c) {
    const auto& e = entry(name, true);
    const int rows = m.col.n + 1;
    if (m.col.n < 1) bad("col.n", sf.entries.at("col.n").line, "the column holds no node");
    if (static_cast<int>(e.rows.size()) != rows) {
      bad(name, e.line, std::to_string(e.rows.size()) + " rows, but the node count col.n = " +
                            std::to_string(m.col.n) + " needs " + std::to_string(rows));
    }
    for (int i = 1; i <= rows; ++i) {
      const auto& row = e.rows[static_cast<std::size_t>(i - 1)];
      const int line = e.row_lines[static_cast<std::size_t>(i - 1)];
      const std::string label = std::string(name) + " row " + std::to_string(i);
      value(label, line, row[1], a(i));
      // The row after the last node must be a readable number but may lie outside the range that
      // holds for real nodes.
      if (i <= m.col.n) check(label, line, static_cast<double>(a(i)), c);
    }
  }
};

}  // namespace

StateFile read_state(const std::filesystem::path& path) {
  StateFile sf;
  sf.path = path.string();
  if (auto problem = not_regular_input(path, sf.path)) throw StateError(*problem);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StateError("Cannot open state file \"" + sf.path + "\"");

  std::string text;
  int line = 0;
  // Counts only lines really read, so at the end of the file `line` still names the last one,
  // which is where truncation is reported.
  auto next = [&](std::string& s) {
    if (!std::getline(in, s)) return false;
    ++line;
    s = trim(s);
    return true;
  };
  if (!next(text) || text != "talvern state") {
    fail(sf.path, 1, "expected \"talvern state\" on the first line");
  }
  bool ended = false;
  while (next(text)) {
    // Skipping blank lines here guarantees that words[0] exists below. Blank and comment lines are
    // accepted even after the end mark.
    if (text.empty() || text[0] == '#') continue;
    if (ended) fail(sf.path, line, "text after \"end of state\"");
    if (text == "end of state") {
      ended = true;
      continue;
    }
    const auto words = split(text);
    std::string name;
    StateFile::Entry e;
    e.line = line;
    if (words[0] == "table") {
      int rows = 0;
      if (words.size() != 3 || !to_int(words[2], rows) || rows < 0) {
        fail(sf.path, line, "expected \"table NAME ROWS\"");
      }
      name = words[1];
      e.table = true;
      for (;;) {
        if (!next(text)) {
          fail(sf.path, line, "field " + name + ": the file ends inside its table (truncated)");
        }
        if (text.empty() || text[0] == '#') continue;
        const auto w = split(text);
        if (w[0] == "end") {
          if (w.size() != 2 || w[1] != name) {
            fail(sf.path, line, "field " + name + ": expected \"end " + name + "\"");
          }
          break;
        }
        int i = 0;
        if (w.size() != 2 || !to_int(w[0], i)) {
          fail(sf.path, line, "field " + name + ": expected a row number and a value");
        }
        // Rows must run 1, 2, 3 without gaps: after two rows only 3 is accepted. So row i is found
        // at index i - 1 of both rows and row_lines, as nodes() and load_state expect.
        if (i != static_cast<int>(e.rows.size()) + 1) {
          fail(sf.path, line, "field " + name + ": row " + w[0] + " out of order, expected row " +
                                  std::to_string(e.rows.size() + 1));
        }
        e.rows.push_back(w);
        e.row_lines.push_back(line);
      }
      if (static_cast<int>(e.rows.size()) != rows) {
        fail(sf.path, e.line, "field " + name + ": " + std::to_string(e.rows.size()) +
                                  " rows, the table line says " + words[2]);
      }
    } else {
      // Only the first equals sign separates; later ones stay part of the value.
      const auto eq = text.find('=');
      if (eq == std::string::npos) fail(sf.path, line, "expected \"name = value\"");
      name = trim(text.substr(0, eq));
      if (name.empty() || name.find(' ') != std::string::npos) {
        fail(sf.path, line, "expected \"name = value\"");
      }
      // Kept as one string, inner spaces included, where other values are split into words.
      if (name == "program") {
        e.values = {trim(text.substr(eq + 1))};
      } else {
        e.values = split(text.substr(eq + 1));
      }
      if (e.values.empty()) fail(sf.path, line, "field " + name + ": no value");
    }
    // Together the two branches force format to be the first entry, so an unknown version is
    // refused before any other field is stored.
    if (name == "format") {
      if (!sf.entries.empty()) fail(sf.path, line, "field format must come first");
      if (!to_int(e.values[0], sf.version) || sf.version != state_format_version) {
        fail(sf.path, line, "field format: unknown state format version " + e.values[0] +
                                " (this program reads version " +
                                std::to_string(state_format_version) + ")");
      }
    } else if (sf.entries.empty()) {
      fail(sf.path, line, "expected field format first");
    }
    // On a repeated name emplace leaves the first entry in place and returns it, which gives the
    // message its earlier line number. The name is copied, not moved, because the message still
    // needs it.
    const auto [it, fresh] = sf.entries.emplace(name, std::move(e));
    if (!fresh) {
      fail(sf.path, line, "field " + name + " repeated (first at line " +
                              std::to_string(it->second.line) + ")");
    }
  }
  sf.last_line = line;
  if (!ended) fail(sf.path, line, "the file ends before \"end of state\" (truncated)");

  // Header.
  auto header = [&](const char* name) -> const StateFile::Entry& {
    const auto it = sf.entries.find(name);
    if (it == sf.entries.end()) fail(sf.path, line, std::string("field ") + name + " missing");
    return it->second;
  };
  sf.program = header("program").values[0];
  // Wants exactly four integers; load_state later compares the "date" entry with the date held in
  // the loaded model.
  auto date = [&](const char* name) {
    const auto& d = header(name);
    int v[4] = {0, 0, 0, 0};
    if (d.values.size() != 4 || !to_int(d.values[0], v[0]) || !to_int(d.values[1], v[1]) ||
        !to_int(d.values[2], v[2]) || !to_int(d.values[3], v[3])) {
      fail(sf.path, d.line,
           std::string("field ") + name + ": expected year, day of year, hour and minute");
    }
    return MetDate{v[0], v[1], v[2], v[3]};
  };
  sf.date = date("date");
  sf.season = date("season");
  const auto& p = header("parameters");
  if (p.values.size() != 1) fail(sf.path, p.line, "field parameters: expected one checksum");
  sf.paramsum = p.values[0];
  return sf;
}

// Overwrites the model field by field as state_fields drives the reader, then tests how the fields
// fit together. A StateError can therefore leave the model partly loaded, and the caller should
// not run on with it.
void load_state(const StateFile& sf, Model& m) {
  Reader r{sf, m, {"format", "program", "date", "season", "parameters"}};
  state_fields(m, r);
  for (const auto& [name, e] : sf.entries) {
    if (!r.used.count(name)) fail(sf.path, e.line, "unknown field " + name);
  }
  // The node tables, the layer types and the date must agree with each other.
  const Column& c = m.col;
  auto line_of = [&](const char* name) { return sf.entries.at(name).line; };
  if (c.nsoil > c.n) {
    fail(sf.path, line_of("col.nsoil"), "field col.nsoil: above the node count col.n");
  }
  // The nodes of the layer types must fill the column exactly: types of 4, 6 and 10 nodes fit n =
  // 20, but not n = 21.
  int sum = 0;
  for (int k = 1; k <= m.lt.ln; ++k) sum += m.lt.nnode(k);
  if (sum != c.n) {
    fail(sf.path, line_of("lt.nnode"), "field lt.nnode: the layer types hold " +
                                           std::to_string(sum) + " nodes, but col.n = " +
                                           std::to_string(c.n));
  }
  const auto& lt_rows = sf.entries.at("ltype").row_lines;
  // Must come before the layer names are set at the end, since that loop uses ltype(i) as an index
  // into soilname.
  for (int i = 1; i <= c.n; ++i) {
    if (c.ltype(i) < 1 || c.ltype(i) > m.lt.ln) {
      fail(sf.path, lt_rows[static_cast<std::size_t>(i - 1)],
           "field ltype row " + std::to_string(i) + ": no such layer type");
    }
  }
  if (!(met_date(m.met) == sf.date)) {
    fail(sf.path, line_of("met.iyear"), "fields met.iyear to met.imin: the date " +
                                            met_text(met_date(m.met)) +
                                            " differs from the header's " + met_text(sf.date));
  }
  // The printed layer names follow from the layer types.
  for (int i = 1; i <= c.n; ++i) m.col.layername(i) = m.lt.soilname(m.col.ltype(i));
}

}  // namespace talvern
