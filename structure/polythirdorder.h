// The cubic whose root is the temperature depression of a merged node.
#pragma once

namespace talvern {

// f = x^3 + c1*x^2 + c2*x + c3 and its derivative df at x.
void polythirdorder(double c1, double c2, double c3, double x, double& f, double& df);

}  // namespace talvern
