// Slope of the liquid-water curve of a node.
#pragma once

namespace talvern {

// d(bl)/dT (kg/m^3-K, positive) of the liquid curve: free water
// (bw - bwmin)/(1 + (afree*td)^2) plus bound water bwmin/(1 + abnd43*td^(4/3)).
// td: depression below melting (K); td13 = td^(1/3); dlf: free-water liquid
// fraction at td; melt: the node's melt-zone flag.
double dblcurve(double td, double bw, double bwmin, double afree, double abnd43, double td13,
                double dlf, int melt);

}  // namespace talvern
