#pragma once

namespace talvern {

// Bulk liquid density of water of bulk density bw at depression td.
double fliquid(double bw, double td, double bwmin, double abnd43, double td13, double dlf);

}  // namespace talvern
