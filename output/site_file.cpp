/*
 * Reads the site metadata from a flat key = value text. read_site fetches the file, and parse_site
 * goes through it twice over: first it stores each line's value with its line number, then it
 * picks the known keys and checks their type and range. The helpers throw a LineError that knows
 * only what was expected; parse_site turns it into a SiteError with the file name and line.
 * utc_offset stands apart and formats the clock offset.
 */
#include "output/site_file.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <variant>

namespace talvern {

namespace {

using Value = std::variant<std::string, double, bool>;

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Removes a carriage return at the end only, so files with CRLF line ends read like the others.
// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && (is_space(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A key ends at the first other character. A dotted key, a quoted key or a [table] heading
// therefore fails in parse_site with "expected key = value".
bool bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

struct LineError {
  std::string what;
};

// What may follow a value: blanks, then nothing or a comment.
void expect_end(std::string_view rest) {
  rest = trim(rest);
  if (!rest.empty() && rest.front() != '#')
    throw LineError{"expected a comment or the end of the line after the value"};
}

// The first character decides: a double quote starts a string, anything else is a token up to a
// blank or '#'. The caller passes the text already trimmed, so no blanks stand in front.
Value parse_value(std::string_view v) {
  if (v.empty()) throw LineError{"expected a value after '='"};
  if (v.front() == '"') {
    std::string s;
    std::size_t i = 1;
    // The loop ends with i on the closing quote. Only the text after it goes to expect_end, so a
    // '#' inside the quotes belongs to the string.
    for (;; ++i) {
      if (i >= v.size()) throw LineError{"expected the closing '\"' of the string"};
      const char c = v[i];
      if (c == '"') break;
      if (c == '\\') {
        if (i + 1 >= v.size() || (v[i + 1] != '"' && v[i + 1] != '\\'))
          throw LineError{"expected \\\" or \\\\ (the only escapes of the file)"};
        // Steps over the backslash and takes the character after it, so an escaped quote does not
        // end the string.
        s += v[++i];
      } else {
        s += c;
      }
    }
    expect_end(v.substr(i + 1));
    return s;
  }
  std::size_t end = 0;
  while (end < v.size() && !is_space(v[end]) && v[end] != '#') ++end;
  const std::string_view token = v.substr(0, end);
  expect_end(v.substr(end));
  if (token == "true") return true;
  if (token == "false") return false;
  std::string_view num = token;
  // from_chars accepts a leading minus but no plus.
  if (!num.empty() && num.front() == '+') num.remove_prefix(1);
  double x = 0.0;
  const auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), x);
  // The pointer test refuses trailing characters, as in 12abc, and isfinite refuses inf and nan,
  // which from_chars would accept.
  if (num.empty() || ec != std::errc() || ptr != num.data() + num.size() || !std::isfinite(x))
    throw LineError{"expected a string in double quotes, a number, true or false"};
  return x;
}

}  // namespace

// Unknown keys are ignored only after their line has been parsed: a malformed value or a repeated
// key is an error for them too.
SiteInfo parse_site(const std::string& text, const std::string& name) {
  std::map<std::string, std::pair<Value, int>> values;
  std::istringstream in(text);
  std::string line;
  int num = 0;
  auto fail = [&](int at, const std::string& what) -> SiteError {
    return SiteError("Error reading site file \"" + name + "\" at line " + std::to_string(at) +
                     ": " + what);
  };
  while (std::getline(in, line)) {
    ++num;
    std::string_view s = line;
    if (num == 1 && s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);  // a UTF-8 byte-order mark
    s = trim(s);
    if (s.empty() || s.front() == '#') continue;
    try {
      std::size_t k = 0;
      while (k < s.size() && bare_key_char(s[k])) ++k;
      if (k == 0) throw LineError{"expected key = value"};
      const std::string key(s.substr(0, k));
      std::string_view rest = trim(s.substr(k));
      if (rest.empty() || rest.front() != '=') throw LineError{"expected key = value"};
      const Value v = parse_value(trim(rest.substr(1)));
      // emplace leaves an existing entry alone and reports false, which is how a repeated key is
      // found.
      if (!values.emplace(key, std::pair{v, num}).second)
        throw LineError{"key " + key + " given twice"};
    } catch (const LineError& e) {
      throw fail(num, e.what);
    }
  }

  SiteInfo site;
  auto text_of = [&](const char* key, std::optional<std::string>& out) {
    const auto it = values.find(key);
    if (it == values.end()) return;
    if (!std::holds_alternative<std::string>(it->second.first))
      throw fail(it->second.second, std::string(key) + ": expected a string in double quotes");
    out = std::get<std::string>(it->second.first);
  };
  // Both limits are allowed values. A missing key leaves the optional unset, and NaN cannot reach
  // the comparison because parse_value has refused it.
  auto number_of = [&](const char* key, double lo, double hi, std::optional<double>& out) {
    const auto it = values.find(key);
    if (it == values.end()) return;
    if (!std::holds_alternative<double>(it->second.first))
      throw fail(it->second.second, std::string(key) + ": expected a number");
    const double x = std::get<double>(it->second.first);
    if (x < lo || x > hi) {
      char range[80];
      std::snprintf(range, sizeof range, ": expected a number from %g to %g", lo, hi);
      throw fail(it->second.second, key + std::string(range));
    }
    out = x;
  };
  text_of("station_id", site.station_id);
  text_of("station_name", site.station_name);
  text_of("source", site.source);
  number_of("latitude", -90.0, 90.0, site.latitude);
  number_of("longitude", -180.0, 180.0, site.longitude);
  number_of("altitude", -500.0, 9000.0, site.altitude);
  number_of("tz", -12.0, 14.0, site.tz);
  // A station_id may be missing but not empty. The lookup with at succeeds because the optional is
  // set only from an entry of the map.
  if (site.station_id && site.station_id->empty())
    throw fail(values.at("station_id").second, "station_id: expected a non-empty string");
  return site;
}

SiteInfo read_site(const std::filesystem::path& dir) {
  const std::filesystem::path p = dir / site_file_name;
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return {};
  std::ifstream f(p, std::ios::binary);
  std::string text;
  if (f) text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (!f || f.bad())
    throw SiteError("Error reading site file \"" + std::string(site_file_name) +
                    "\": it cannot be read");
  return parse_site(text, site_file_name);
}

// Rounds to whole minutes before splitting, so the minutes never show 60: 1.9999 h gives 120
// minutes and "+02:00". The sign is taken from tz and the digits from its absolute value.
std::string utc_offset(double tz) {
  // tz lies within -12..14 h, so the hours have two digits.
  const int minutes = static_cast<int>(std::lround(std::fabs(tz) * 60.0)) % (100 * 60);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", tz < 0.0 ? '-' : '+', minutes / 60, minutes % 60);
  return buf;
}

}  // namespace talvern
