// Writing a state file. Doubles are written with 17 significant digits, which
// read back to the same bits; integers and flags as integers.
#include <charconv>
#include <fstream>

#include "state/state_fields.h"
#include "state/state_file.h"

namespace talvern {

namespace {

// Appends the shortest text of 17 significant digits (the %.17g form).
void put(std::string& out, double x) {
  char b[40];
  const auto r = std::to_chars(b, b + sizeof b, x, std::chars_format::general, 17);
  out.append(b, r.ptr);
}
void put(std::string& out, int x) {
  char b[16];
  const auto r = std::to_chars(b, b + sizeof b, x);
  out.append(b, r.ptr);
}
void put(std::string& out, bool x) { out += x ? '1' : '0'; }

struct Writer {
  std::string& out;
  int rows;  // node table rows: nodes 1..n and the face n+1
  int ln;    // layer types

  template <class T>
  void scalar(const char* name, T& v, Check) {
    out += name;
    out += " = ";
    put(out, v);
    out += '\n';
  }
  template <class T>
  void list(const char* name, const std::vector<T*>& vs) {
    out += name;
    out += " =";
    for (T* p : vs) {
      out += ' ';
      put(out, *p);
    }
    out += '\n';
  }
  template <class T>
  void types(const char* name, TypeArr<T>& a) {
    out += name;
    out += " =";
    for (int k = 1; k <= ln; ++k) {
      out += ' ';
      put(out, a(k));
    }
    out += '\n';
  }
  template <class T>
  void nodes(const char* name, NodeArr<T>& a, Check) {
    out += "table ";
    out += name;
    out += ' ';
    put(out, rows);
    out += '\n';
    for (int i = 1; i <= rows; ++i) {
      put(out, i);
      out += ' ';
      put(out, a(i));
      out += '\n';
    }
    out += "end ";
    out += name;
    out += '\n';
  }
};

}  // namespace

void write_state(const Model& cm, std::ostream& out, const StateHeader& h) {
  // The field table hands out references; the writer only reads through them.
  Model& m = const_cast<Model&>(cm);
  std::string s;
  s.reserve(static_cast<std::size_t>(m.col.n + 1) * 64 * 28 + 16384);
  s += "talvern state\n";
  s += "format = ";
  put(s, state_format_version);
  s += "\nprogram = ";
  s += "talvern " TALVERN_VERSION;
  s += "\ndate = " + met_text(met_date(m.met)) + "\n";
  s += "season = " + met_text(h.season) + "\n";
  s += "parameters = " + h.paramsum + "\n";
  Writer w{s, m.col.n + 1, m.lt.ln};
  state_fields(m, w);
  s += "end of state\n";
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

void save_state(const Model& m, const std::filesystem::path& path, const StateHeader& h) {
  std::ofstream f(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!f) stop("Cannot create state file \"" + path.string() + "\"");
  write_state(m, f, h);
  f.close();
  if (!f) stop("Cannot write state file \"" + path.string() + "\"");
}

}  // namespace talvern
