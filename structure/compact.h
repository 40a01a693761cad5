// Fractional compaction rate of one snow node.
#pragma once

namespace talvern {

// Sets compr (1/s, negative while the node shrinks) of snow node i as the sum
// of destructive metamorphism, overburden settling and the collapse of a
// melting ice matrix. ovbd is the mass of node i and of every node above it
// (kg/m^2). A saturated node, or one of solid ice, keeps its previous compr.
void compact(double bi, double to, double blo, double ovbd, double& compr, double ss,
             double rhoi, double bwo, double fl, double flo, double dto, double udiv,
             double dzo, double dzcmp, int melt, double rhocmax, double eta0, double bdm,
             int i, int n);

}  // namespace talvern
