/*
 * Tests a temperature against a closed range; with tlow above tup nothing matches.
 */
#include "structure/nmelt.h"

namespace talvern {

int nmelt(double t, double tup, double tlow) { return (t <= tup && t >= tlow) ? 1 : 0; }

}  // namespace talvern
