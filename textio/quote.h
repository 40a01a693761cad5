// Input quoted inside a message: at most 40 characters of it, so that a
// damaged file or a runaway name cannot flood the one line that names the
// problem.
#pragma once

#include <string>
#include <string_view>

namespace talvern {

inline constexpr std::size_t quote_max = 40;

// `s` in double quotes, cut to its first 40 characters and "..." when longer.
inline std::string quote(std::string_view s) {
  std::string q(1, '"');
  if (s.size() > quote_max) {
    q.append(s.substr(0, quote_max));
    q += "...";
  } else {
    q.append(s);
  }
  q += '"';
  return q;
}

}  // namespace talvern
