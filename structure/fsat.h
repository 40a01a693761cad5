#pragma once

namespace talvern {

// Effective liquid saturation; ssr1 is 1 - ssr. Inline: it is evaluated for
// every node on every pass.
inline double fsat(double bl, double por, double ssr, double ssr1) {
  double x;
  if (bl > 0.0 && por > 0.0) {
    x = (bl / (1000.0 * por) - ssr) / ssr1;
  } else {
    x = -ssr / ssr1;  // a dry node has a negative effective saturation
  }
  return x > 1.0 ? 1.0000001 : x;
}

}  // namespace talvern
