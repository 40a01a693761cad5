// Damaged inputs through the real program: every run made from a valid case
// by truncating, reordering or corrupting one of its files must either stop
// with a clear one-line message and a non-zero status, or complete normally;
// it must never crash, hang or crawl, trip a sanitizer, or write a NaN or an
// infinity. A met file that no longer holds whole records one period apart
// (a line dropped, repeated or moved, a field lost, a record cut short, no
// record at all) must stop the run: completing is a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/run/robustness_run.h"
#include "tests/support/casedir.h"

namespace talvern::test {
namespace {

namespace fs = std::filesystem;

// Bounds of one run. An undamaged case of this length takes about 10 ms of
// processor time (50 ms under the sanitizers); the slowest damaged ones that
// end soundly take 0.25 s (1.2 s), while a damaged column that makes the step
// control crawl takes over ten times that. Processor time does not grow on a
// busy machine; the generous wall-clock bound only catches a run that waits.
#if defined(__SANITIZE_ADDRESS__)
#define TALVERN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVERN_SANITIZED 1
#endif
#endif
#ifdef TALVERN_SANITIZED
constexpr int kTimeoutS = 60;
constexpr int kCpuS = 8;
// Replacements tried in each swept field (the example's parameter file, one
// met record of each case): the sanitized program is five times slower, so
// it tries a third of them, drawn.
constexpr std::size_t kSweep = 6;
#else
constexpr int kTimeoutS = 20;
constexpr int kCpuS = 2;
constexpr std::size_t kSweep = SIZE_MAX;  // every one
#endif

const char* const kFailureRoot = "/tmp/talvern-fuzz-failures";

struct Inputs {
  std::string filename, column, met;
};

struct Source {
  std::string tag;
  Inputs in;
};

struct Case {
  std::string name;  // unique, usable as a folder name
  std::string what;  // what was damaged, in words
  Inputs in;
  bool damaged_met = false;  // the met records are no longer whole and in step: must not complete
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Records `first` to `last` (1-based, inclusive) of a met file.
std::string met_window(const std::string& text, int first, int last) {
  std::string s;
  std::size_t pos = 0;
  for (int i = 1; i <= last && pos < text.size(); ++i) {
    std::size_t nl = text.find('\n', pos);
    nl = nl == std::string::npos ? text.size() : nl + 1;
    if (i >= first) s += text.substr(pos, nl - pos);
    pos = nl;
  }
  return s;
}

std::vector<std::string> lines_of(const std::string& text);

// A valid case whose met file keeps only the records given, so that a run
// takes milliseconds. The records of later windows take the dates that
// follow the first window's, so that the records stay one period apart.
Source load_source(const std::string& tag, const fs::path& dir,
                   const std::vector<std::pair<int, int>>& windows) {
  Source s;
  s.tag = tag;
  s.in.filename = slurp(dir / "FILENAME");
  s.in.column = slurp(dir / "column.in");
  const std::string met = slurp(dir / "met.in");
  std::string kept;
  int count = 0;
  for (const auto& [first, last] : windows) {
    kept += met_window(met, first, last);
    count += last - first + 1;
  }
  const auto dates = lines_of(met_window(met, windows[0].first, windows[0].first + count - 1));
  const auto records = lines_of(kept);
  for (std::size_t i = 0; i < records.size() && i < dates.size(); ++i) {
    // The first four fields are the date.
    std::istringstream d(dates[i]), r(records[i]);
    std::string w, line;
    for (int k = 0; k < 4 && d >> w; ++k) line += (k ? " " : "") + w;
    for (int k = 0; k < 4; ++k) r >> w;
    std::getline(r, w);
    s.in.met += line + w + "\n";
  }
  if (s.in.filename.empty() || s.in.column.empty() || s.in.met.empty())
    throw std::runtime_error("cannot read the valid case in " + dir.string());
  return s;
}

// ---- text surgery ---------------------------------------------------------

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    v.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return v;
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

struct Token {
  std::size_t pos, len;
};

// The value fields of a line: blank- or comma-separated items before a slash
// (what follows a slash is a comment).
std::vector<Token> tokens_of(const std::string& line) {
  std::vector<Token> v;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '/') break;
    if (c == ' ' || c == ',' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    std::size_t j = i;
    if (c == '\'' || c == '"') {
      j = line.find(c, i + 1);
      j = j == std::string::npos ? line.size() : j + 1;
    } else {
      while (j < line.size() && line[j] != ' ' && line[j] != ',' && line[j] != '/' &&
             line[j] != '\t' && line[j] != '\r')
        ++j;
    }
    v.push_back({i, j - i});
    i = j;
  }
  return v;
}

// Replacements of one field: text, huge, negative, not-a-number, empty, an
// unchanged (null) field, zero, tiny, extra fields, an early slash, and the
// missing-value flags of other data sets.
const std::vector<std::string> kReplacements = {
    "abc", "1e300", "-1e300", "99999999999", "<neg>", "NaN",   "Inf",   "nan",  "-inf", "",
    ",,",  "0",     "1e-300", "1 2 3",       "/",     "-0.5",  "1e999", "-9999", "-99999"};

std::string replacement_for(const std::string& kind, const std::string& original) {
  if (kind != "<neg>") return kind;
  if (!original.empty() && original[0] == '-') return original.substr(1);
  bool zero = original.find_first_not_of("0.+eE") == std::string::npos;
  return zero ? "-1" : "-" + original;
}

std::string label_of(const std::string& kind) {
  if (kind.empty()) return "empty";
  if (kind == ",,") return "null";
  if (kind == "/") return "slash";
  if (kind == "1 2 3") return "extra";
  if (kind == "<neg>") return "neg";
  std::string s;
  for (char c : kind) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return s;
}

// Portable draws from a fixed-seed generator, so the cases are reproducible.
struct Draw {
  explicit Draw(unsigned seed) : rng(seed) {}
  std::mt19937 rng;
  std::size_t below(std::size_t n) { return n == 0 ? 0 : rng() % n; }
};

std::string& file_of(Inputs& in, const std::string& which) {
  if (which == "column") return in.column;
  if (which == "met") return in.met;
  return in.filename;
}

const std::string& file_of(const Inputs& in, const std::string& which) {
  return file_of(const_cast<Inputs&>(in), which);
}

// Line numbers (0-based) of the lines that hold at least one value.
std::vector<std::size_t> value_lines(const std::vector<std::string>& lines) {
  std::vector<std::size_t> v;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!tokens_of(lines[i]).empty()) v.push_back(i);
  return v;
}

Case field_case(const Source& s, const std::string& which, std::size_t line, std::size_t field,
                const std::string& kind) {
  Case c;
  c.in = s.in;
  std::string& text = file_of(c.in, which);
  auto lines = lines_of(text);
  const Token t = tokens_of(lines[line])[field];
  const std::string original = lines[line].substr(t.pos, t.len);
  const std::string repl = replacement_for(kind, original);
  lines[line].replace(t.pos, t.len, repl);
  text = join(lines);
  c.name = s.tag + "-" + which + "-L" + std::to_string(line + 1) + "F" +
           std::to_string(field + 1) + "-" + label_of(kind);
  c.what = which + ".in line " + std::to_string(line + 1) + " field " +
           std::to_string(field + 1) + " \"" + original + "\" replaced by \"" + repl +
           "\"; damaged line: " + lines[line];
  // A field taken out makes the record take one from the next line (that
  // record is lost) or leaves the last one short; another day, hour or
  // minute puts the record out of step (a field left unchanged by ",," may
  // still hold the right day or hour, and a slash in the minute keeps the
  // minute of the record before, as hourly records share it).
  if (which == "met")
    c.damaged_met = repl.empty() || (field >= 1 && field <= 3 && kind != ",," &&
                                     !(kind == "/" && field == 3) && repl != original);
  return c;
}

void add_line_ops(const Source& s, const std::string& which, const std::vector<std::size_t>& picks,
                  Draw& d, std::vector<Case>& out) {
  const auto lines = lines_of(file_of(s.in, which));
  // Every line of the sources' met files is one record.
  const bool met = which == "met";
  for (std::size_t i : picks) {
    if (i >= lines.size()) continue;
    const std::string ln = std::to_string(i + 1);
    {
      // Without its first or last record the file is a shorter valid one.
      Case c{s.tag + "-" + which + "-del-L" + ln, which + ".in line " + ln + " deleted: " + lines[i],
             s.in, met && i > 0 && i + 1 < lines.size()};
      auto v = lines;
      v.erase(v.begin() + static_cast<long>(i));
      file_of(c.in, which) = join(v);
      out.push_back(c);
    }
    {
      Case c{s.tag + "-" + which + "-dup-L" + ln,
             which + ".in line " + ln + " duplicated: " + lines[i], s.in, met};
      auto v = lines;
      v.insert(v.begin() + static_cast<long>(i), lines[i]);
      file_of(c.in, which) = join(v);
      out.push_back(c);
    }
    if (met) {
      const auto t = tokens_of(lines[i]);
      Case c{s.tag + "-met-lastfield-L" + ln, "met.in line " + ln + " without its last field",
             s.in, true};
      auto v = lines;
      v[i] = v[i].substr(0, t.back().pos);
      file_of(c.in, which) = join(v);
      out.push_back(c);
    }
    // With the next line, and with one drawn anywhere in the file.
    for (const std::size_t j : {i + 1, d.below(lines.size())}) {
      if (j >= lines.size() || j == i) continue;
      const std::string lj = std::to_string(j + 1);
      Case c{s.tag + "-" + which + "-swap-L" + ln + "-L" + lj,
             which + ".in lines " + ln + " and " + lj + " swapped", s.in,
             met && lines[i] != lines[j]};
      auto v = lines;
      std::swap(v[i], v[j]);
      file_of(c.in, which) = join(v);
      out.push_back(c);
    }
  }
}

std::string garbage(Draw& d) {
  std::string g;
  const std::size_t n = 1 + d.below(60);
  for (std::size_t i = 0; i < n; ++i) {
    char ch = static_cast<char>(d.below(256));
    if (ch == '\n') ch = '\x01';
    g += ch;
  }
  return g;
}

void add_file_damage(const Source& s, const std::string& which, Draw& d, int truncations,
                     int garbage_lines, std::vector<Case>& out) {
  const std::string& text = file_of(s.in, which);
  const bool met = which == "met";
  const std::size_t fields = tokens_of(lines_of(text)[0]).size();
  for (int k = 0; k < truncations; ++k) {
    const std::size_t at = k == 0 ? 0 : d.below(text.size());
    Case c{s.tag + "-" + which + "-cut" + std::to_string(at),
           which + ".in truncated to its first " + std::to_string(at) + " bytes", s.in};
    file_of(c.in, which) = text.substr(0, at);
    // No record left, or a last record that lost fields (a cut inside its
    // last field only changes a value).
    if (met) {
      const std::size_t start = at == 0 ? 0 : text.rfind('\n', at - 1);
      const std::string last = text.substr(start == std::string::npos ? 0 : start + 1,
                                           at - (start == std::string::npos ? 0 : start + 1));
      const std::size_t got = tokens_of(last).size();
      c.damaged_met = at == 0 || (got > 0 && got < fields);
    }
    out.push_back(c);
  }
  const auto lines = lines_of(text);
  for (int k = 0; k < garbage_lines; ++k) {
    const std::size_t at = d.below(lines.size() + 1);
    const std::string g = garbage(d);
    std::string hex;
    for (unsigned char ch : g) {
      static const char* digits = "0123456789abcdef";
      hex += digits[ch >> 4];
      hex += digits[ch & 15];
    }
    Case c{s.tag + "-" + which + "-garbage" + std::to_string(k),
           which + ".in: a line of garbage bytes (hex " + hex + ") inserted before line " +
               std::to_string(at + 1),
           s.in};
    auto v = lines;
    v.insert(v.begin() + static_cast<long>(at), g);
    file_of(c.in, which) = join(v);
    out.push_back(c);
  }
  {
    Case c{s.tag + "-" + which + "-crlf", which + ".in with CR LF line ends", s.in};
    std::string t;
    for (char ch : text) t += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    file_of(c.in, which) = t;
    out.push_back(c);
  }
  {
    Case c{s.tag + "-" + which + "-nonl", which + ".in without its last line end", s.in};
    std::string t = text;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    file_of(c.in, which) = t;
    out.push_back(c);
  }
  {
    Case c{s.tag + "-" + which + "-blanks", which + ".in of blank lines only", s.in, met};
    file_of(c.in, which) = "\n   \n\n";
    out.push_back(c);
  }
}

// Every field of the given lines of a file gets `per_field` different
// replacements.
void add_field_sweep(const Source& s, const std::string& which,
                     const std::vector<std::size_t>& line_numbers, Draw& d, std::size_t per_field,
                     std::vector<Case>& out) {
  const auto lines = lines_of(file_of(s.in, which));
  per_field = std::min(per_field, kReplacements.size());
  for (std::size_t li : line_numbers) {
    const std::size_t nf = tokens_of(lines[li]).size();
    for (std::size_t f = 0; f < nf; ++f) {
      std::vector<std::size_t> kinds(kReplacements.size());
      for (std::size_t k = 0; k < kinds.size(); ++k) kinds[k] = k;
      for (std::size_t k = 0; k < per_field; ++k) {
        std::swap(kinds[k], kinds[k + d.below(kinds.size() - k)]);
        out.push_back(field_case(s, which, li, f, kReplacements[kinds[k]]));
      }
    }
  }
}

// Random fields of the met file; the first record (the start of the run,
// checked apart from the others) is drawn more often.
void add_met_fields(const Source& s, Draw& d, int count, std::vector<Case>& out) {
  const auto lines = lines_of(s.in.met);
  const auto vl = value_lines(lines);
  std::vector<std::string> seen;
  for (int k = 0; k < count; ++k) {
    const std::size_t li = d.below(4) == 0 ? vl[0] : vl[d.below(vl.size())];
    const std::size_t f = d.below(tokens_of(lines[li]).size());
    Case c = field_case(s, "met", li, f, kReplacements[d.below(kReplacements.size())]);
    if (std::find(seen.begin(), seen.end(), c.name) != seen.end()) continue;
    seen.push_back(c.name);
    out.push_back(c);
  }
}

void add_filename_cases(const Source& s, Draw& d, std::vector<Case>& out) {
  auto with = [&](const std::string& name, const std::string& what, const std::string& fn,
                  bool no_met = false) {
    Case c{s.tag + "-FILENAME-" + name, "FILENAME " + what + ": " + fn, s.in, no_met};
    c.in.filename = fn;
    out.push_back(c);
  };
  with("empty", "empty", "");
  with("blank", "of blanks", "   \n\n");
  with("nocolumn", "naming a missing parameter file",
       "'missing.in' 'met.in' 'measured.in' 'report.out' 'budget.out' 'outflow.out'\n");
  with("nomet", "naming a missing met file",
       "'column.in' 'missing.in' 'measured.in' 'report.out' 'budget.out' 'outflow.out'\n");
  with("dircolumn", "naming a folder as parameter file",
       "'.' 'met.in' 'measured.in' 'report.out' 'budget.out' 'outflow.out'\n");
  with("dirmet", "naming a folder as met file",
       "'column.in' '.' 'measured.in' 'report.out' 'budget.out' 'outflow.out'\n", true);
  with("devnullmet", "naming /dev/null as met file",
       "'column.in' '/dev/null' 'measured.in' 'report.out' 'budget.out' 'outflow.out'\n", true);
  with("noreportdir", "naming a report in a missing folder",
       "'column.in' 'met.in' 'measured.in' 'no/such/report.out' 'budget.out' 'outflow.out'\n");
  with("nobudgetdir", "naming a budget table in a missing folder",
       "'column.in' 'met.in' 'measured.in' 'report.out' 'no/such/budget.out' 'outflow.out'\n");
  with("nooutflowdir", "naming an outflow table in a missing folder",
       "'column.in' 'met.in' 'measured.in' 'report.out' 'budget.out' 'no/such/outflow.out'\n");
  with("unquotedopen", "with an unclosed quote",
       "'column.in' 'met.in' 'measured.in' 'report.out' 'budget.out' 'outflow.out\n");
  with("garbage", "of garbage bytes", garbage(d) + "\n");
  for (int k = 0; k < 4; ++k) {
    const std::size_t at = 1 + d.below(s.in.filename.size() - 1);
    with("cut" + std::to_string(at), "truncated to " + std::to_string(at) + " bytes",
         s.in.filename.substr(0, at));
  }
}

std::vector<Case> build_cases() {
  const fs::path source = TALVERN_SOURCE_DIR;
  // The example: a snowfall on bare ground, then rain on the snow with
  // water flowing out of it. The station: rain on warm bare soil, wet snow,
  // then rain on it. A dry record comes first, as a run must start dry.
  const std::vector<Source> sources = {
      load_source("small", source / "examples" / "small", {{1, 12}, {80, 88}}),
      load_source("cdp", source / "examples" / "col-de-porte-2005", {{26, 44}}),
  };
  // The sweep draws apart, so that both builds try the same other cases.
  Draw d(20240611u), sweep(20240612u);
  std::vector<Case> cases;
  for (const Source& s : sources) {
    // The valid case itself, which must complete for the damage to mean anything.
    cases.push_back({s.tag + "-valid", "undamaged", s.in});
    // Many replacements in every field of the example's parameter file and
    // of one met record of each case; two drawn ones per field of the
    // station's parameter file, whose groups are alike.
    const auto column_lines = value_lines(lines_of(s.in.column));
    if (s.tag == "small") {
      add_field_sweep(s, "column", column_lines, sweep, kSweep, cases);
    } else {
      add_field_sweep(s, "column", column_lines, d, 2, cases);
    }
    const auto met_lines = value_lines(lines_of(s.in.met));
    add_field_sweep(s, "met", {met_lines[met_lines.size() / 2]}, sweep, kSweep, cases);
    std::vector<std::size_t> all(lines_of(s.in.column).size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    add_line_ops(s, "column", all, d, cases);
    add_file_damage(s, "column", d, 12, 6, cases);

    add_met_fields(s, d, 130, cases);
    std::vector<std::size_t> picks = {0};
    const std::size_t nmet = lines_of(s.in.met).size();
    for (int k = 0; k < 7; ++k) picks.push_back(d.below(nmet));
    add_line_ops(s, "met", picks, d, cases);
    add_file_damage(s, "met", d, 12, 6, cases);

    add_filename_cases(s, d, cases);
  }
  // Two draws may damage a file alike; one run of each is enough.
  std::vector<Case> unique;
  std::set<std::string> names;
  for (auto& c : cases)
    if (names.insert(c.name).second) unique.push_back(std::move(c));
  return unique;
}

// ---- judging a run ----------------------------------------------------------

// Text with every quoted stretch of a line removed: a stop message may quote
// the offending input ("found \"nan\""), which is not an output value.
std::string unquoted(const std::string& text) {
  std::string s;
  char quote = 0;
  for (char c : text) {
    if (c == '\n') quote = 0;
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    s += c;
  }
  return s;
}

// The first word "nan", "inf" or "infinity" (any letter case), or "".
std::string nonfinite_word(const std::string& text) {
  std::string word;
  auto check = [&]() {
    std::string w;
    for (char c : word) w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return w == "nan" || w == "inf" || w == "infinity";
  };
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool letter = i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]));
    if (letter) {
      word += text[i];
      continue;
    }
    if (check()) {
      const std::size_t from = i - word.size();
      const std::size_t ls = text.rfind('\n', from) == std::string::npos ? 0 : text.rfind('\n', from) + 1;
      std::size_t le = text.find('\n', from);
      if (le == std::string::npos) le = text.size();
      return "\"" + word + "\" in line: " + text.substr(ls, le - ls);
    }
    word.clear();
  }
  return "";
}

struct Outcome {
  int status = 0;
  double cpu_s = 0.0;
  std::string out;
  std::vector<std::pair<std::string, std::string>> outputs;  // name, content
};

// Every fault found in one run ("" when the run is sound).
std::string judge(const Outcome& r) {
  std::string faults;
  auto fault = [&](const std::string& f) { faults += "  - " + f + "\n"; };
  if (r.status == 124) fault("hang: no end within " + std::to_string(kTimeoutS) + " s");
  if (r.status == 128 + SIGXCPU || r.cpu_s > kCpuS)
    fault("crawls: more than " + std::to_string(kCpuS) + " s of processor time");
  else if (r.status > 128)
    fault("killed by signal " + std::to_string(r.status - 128));
  for (const char* marker : {"runtime error:", "AddressSanitizer", "LeakSanitizer",
                             "UndefinedBehaviorSanitizer", "terminate called", "what():"})
    if (r.out.find(marker) != std::string::npos)
      fault(std::string("sanitizer or runtime report (\"") + marker + "\") in the output");
  const std::string completed = "** Execution Completed ** ";
  const bool says_completed = r.out.find(completed) != std::string::npos;
  if (r.status == 0) {
    if (!r.out.ends_with(completed + "\n"))
      fault("exit status 0 without \"** Execution Completed ** \" as the last line");
  } else if (r.status != 124 && r.status < 128) {
    if (says_completed) fault("non-zero exit status after \"** Execution Completed ** \"");
    const auto lines = lines_of(r.out);
    const bool blank_last =
        lines.empty() || lines.back().find_first_not_of(" \t\r") == std::string::npos;
    if (blank_last || !r.out.ends_with("\n"))
      fault("non-zero exit status without a message line ending the output");
  }
  if (const std::string w = nonfinite_word(unquoted(r.out)); !w.empty())
    fault("non-finite value on the console: " + w);
  for (const auto& [name, text] : r.outputs)
    if (const std::string w = nonfinite_word(text); !w.empty())
      fault("non-finite value in " + name + ": " + w);
  return faults;
}

// Both valid cases name their outputs so; a damaged file list may leave
// some of them unwritten.
const std::vector<std::string> kOutputs = {"report.out", "budget.out", "outflow.out"};

Outcome run_case(const Case& c) {
  CaseDir dir("fuzz");
  dir.write("FILENAME", c.in.filename);
  dir.write("column.in", c.in.column);
  dir.write("met.in", c.in.met);
  Outcome r;
  const MeasuredRun m = run_measured(dir.path(), kCpuS, kTimeoutS);
  r.status = m.status;
  r.cpu_s = m.cpu_s;
  r.out = m.out;
  for (const auto& name : kOutputs)
    if (dir.exists(name) && fs::is_regular_file(dir.path() / name))
      r.outputs.emplace_back(name, dir.read(name));
  return r;
}

void keep_failure(const Case& c, const Outcome& r, const std::string& faults) {
  const fs::path dir = fs::path(kFailureRoot) / c.name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  auto put = [&](const std::string& name, const std::string& text) {
    std::ofstream f(dir / name, std::ios::binary);
    f << text;
  };
  put("FILENAME", c.in.filename);
  put("column.in", c.in.column);
  put("met.in", c.in.met);
  put("console.txt", r.out);
  put("faults.txt", c.what + "\n" + faults);
}

TEST(Robustness, DamagedInputsEndCleanly) {
  std::error_code ec;
  fs::remove_all(kFailureRoot, ec);  // only this run's failures remain
  const std::vector<Case> cases = build_cases();
  ASSERT_FALSE(cases.empty());
  // Each run is judged as it ends; only a failing one keeps its outputs.
  struct Verdict {
    std::string faults;
    Outcome outcome;
  };
  std::vector<Verdict> verdicts(cases.size());
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&]() {
      for (std::size_t i = next++; i < cases.size(); i = next++) {
        Outcome r = run_case(cases[i]);
        std::string faults = judge(r);
        if (cases[i].what == "undamaged" && r.status != 0)
          faults += "  - the valid case does not complete\n";
        if (cases[i].damaged_met && r.status == 0)
          faults += "  - status 0 with a damaged met file\n";
        if (faults.empty()) continue;
        keep_failure(cases[i], r, faults);
        verdicts[i] = {faults, std::move(r)};
      }
    });
  for (auto& t : pool) t.join();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Verdict& v = verdicts[i];
    if (v.faults.empty()) continue;
    std::string console = v.outcome.out;
    if (console.size() > 2000)
      console = console.substr(0, 1000) + "\n[...]\n" + console.substr(console.size() - 1000);
    char cpu[32];
    std::snprintf(cpu, sizeof cpu, "%.2f", v.outcome.cpu_s);
    ADD_FAILURE() << "case " << cases[i].name << ": " << cases[i].what << "\n"
                  << v.faults << "  exit status " << v.outcome.status << " after "
                  << cpu << " s of processor time, console:\n"
                  << console << "  (inputs kept in " << kFailureRoot << "/" << cases[i].name
                  << ")";
  }
}

}  // namespace
}  // namespace talvern::test
