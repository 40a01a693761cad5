#include "input/wlimit.h"

#include "textio/fixedwrite.h"
#include "textio/stop.h"

namespace talvern {

namespace {
constexpr double icefill = 0.949999988079071;  // largest ice fill of the pores, 0.95 in single precision
}

void wlimit(double& bw, double bwmin, double rhoi, double por, std::ostream& console) {
  if (bw < bwmin) {
    freewrite(console, {"**warning. water content is below minimum for this soil type. "
                        "Decrease plasticity index to decrease water content**"});
    bw = bwmin;
  }
  // Room must remain for the ice to expand into: at most 95 % of the pores.
  const double s = rhoi * icefill * por;
  if (bw > s) {
    bw = s;
    if (bw < bwmin) {
      freewrite(console, {"Minimum water content for this soil type exceeds saturation.  "
                          "Either lower the plasticity index or increase the porosity and "
                          "restart the program"});
      stop("");
    }
  }
}

}  // namespace talvern
