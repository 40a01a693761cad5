#pragma once

namespace talvern {

// Position of the sun at clock time h (hours) of day jday at latitude xlat
// with longitude correction xlongc (degrees). When newday = 1 the day's
// declination (sind, cosd) and solar-noon time tnoon (hours) are recomputed;
// otherwise the caller's values are used. Gives the cosine of the zenith
// angle cosz and the hour angle hang (radians).
void zen(int jday, double h, double xlat, double xlongc, double& cosz, double& sind,
         double& cosd, double& tnoon, int newday, double& hang);

}  // namespace talvern
