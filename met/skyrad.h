#pragma once

#include <array>

namespace talvern {

// Cloud contribution of the previous estimate, reused when no cloud switch
// is given.
struct SkyradSaved {
  double lk = 0.0;  // cloud term (W/m^2)
};

// Incoming longwave radiation qli (W/m^2) from the air temperature tkair (K),
// the vapour pressure of the air ea (mb) and the cloud cover: a clear-sky
// emissivity plus a cloud term of the total cover 1 - fclear under a ceiling
// hcloud[1] (1000 m). With icloud <= 0 the previous cloud term is kept.
void skyrad(double tkair, double ea, const std::array<double, 4>& hcloud, double& qli,
            double fclear, int icloud, SkyradSaved& saved);

}  // namespace talvern
