// The run's connected files. Start-up opens them; they stay open until the
// program ends. Routines receive the stream they write or read.
#pragma once

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "column/state.h"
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

// File name i of the file list as the platform opens it: the stored
// 160-character field without its blank padding.
inline std::string file_name(const RunConfig& cfg, int i) {
  const std::string& s = cfg.fname[static_cast<std::size_t>(i)];
  const auto e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

}  // namespace talvern
