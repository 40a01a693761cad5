#pragma once

namespace talvern {

// Effective liquid saturation; ssr1 is 1 - ssr.
double fsat(double bl, double por, double ssr, double ssr1);

}  // namespace talvern
