// Soil properties of a layer type: the built-in chart or a user description.
#pragma once

#include <string>

#include "column/state.h"
#include "textio/freeread.h"

namespace talvern {

constexpr int namelen = 10;  // width of a layer-type label

// Pads or cuts a label to the 10 characters of the printed profile.
std::string label10(const std::string& s);

// Fills rhosol, rhodry, cpsol, kdry, itext, plast, alb, em and the label
// soilname of layer type k from material code `code`: 2 (Clay) and 3 (Sand)
// come from the built-in chart, 90 to 99 from one user soil group read from
// `in` (name, rhosol, rhodry, cpsol, kdry, itext, plast, alb, em). A user name
// also relabels the earlier layer types of the same code, so that all of them
// print the name read last.
void soilchart(int code, int k, LayerTypes& lt, FreeReader& in);

}  // namespace talvern
