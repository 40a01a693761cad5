// Reader of the parameter and initial-profile file.
#pragma once

#include <ostream>
#include <string>

#include "files/files.h"
#include "column/state.h"
#include "textio/freeread.h"

namespace talvern {

// Reads the run options, instrument heights, layer-type table, time-step
// controls, user soil descriptions, site geometry, visible fraction and the
// initial node profile (to, dzo, bwo, do) from `in`, the open parameter file.
// Fills cfg, the read and looked-up fields of lt, n, nsoil and nosnow of c.
// When itm >= 1 opens the measured-temperature file cfg.fname[3] (relative
// to `dir`, the folder of the file list) into files.tmfile. Thin-node
// warnings go to `console`, thick-top-node warnings to `report`. The caller
// closes the parameter file afterwards.
void getinput(FreeReader& in, Column& c, LayerTypes& lt, RunConfig& cfg, const PhysConst& pc,
              RunFiles& files, const std::string& dir, std::ostream& console,
              std::ostream& report);

}  // namespace talvern
