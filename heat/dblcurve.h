// Slope of the liquid-water curve of a node.
#pragma once

namespace talvern {

// The factor 4/3 that the derivative of td^(4/3) brings into the bound-water
// slope, 1.33333 held in single precision.
constexpr double dblcurve_four_thirds = 1.3333300352096558;

// d(bl)/dT (kg/m^3-K, positive) of the liquid curve: free water
// (bw - bwmin)/(1 + (afree*td)^2) plus bound water bwmin/(1 + abnd43*td^(4/3)).
// td: depression below melting (K); td13 = td^(1/3); dlf: free-water liquid
// fraction at td; melt: the node's melt-zone flag.
double dblcurve(double td, double bw, double bwmin, double afree, double abnd43, double td13,
                double dlf, int melt);

}  // namespace talvern
