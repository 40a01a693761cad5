// The run's connected files. Start-up opens them; they stay open until the
// program ends. Routines receive the stream they write or read.
#pragma once

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "textio/freeread.h"

namespace talvern {

struct RunFiles {
  std::ifstream metfile;                 // file 2: met records
  std::unique_ptr<FreeReader> met;       // free-format reader over metfile
  std::ifstream tmfile;                  // file 3: measured temperatures (itm = 1)
  int tmline = 0;                        // lines of file 3 consumed so far
  std::ofstream report;                  // file 4: printed report
  std::ofstream budget;                  // file 5: energy-budget table
  std::ofstream outflow;                 // file 6: outflow table
  std::ostream* console = &std::cout;    // warnings and stop messages
};

}  // namespace talvern
