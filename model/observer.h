// What a run shows to the outputs that follow it. An observer is told when
// the run starts, at the end of every met period and when the run ends; it
// reads the model and never changes it. The outputs beyond the three files of
// the case (CSV, NetCDF, the progress line) are observers, so adding one
// touches no routine of the model.
#pragma once

#include <string>

namespace talvern {

struct Model;

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // After start-up: the case is read, the files are open, no met record read.
  virtual void run_start(const Model&) {}

  // At the end of every met period, after the period's report line: the
  // column is the state at the end of the period, `met` holds its record.
  virtual void period_end(const Model&) {}

  // Within a period that has taken many passes (a stall, or very short
  // steps): the period's passes so far are in m.watch.period_passes.
  virtual void period_stalling(const Model&) {}

  // After the last period, before the closing of the run (its water budget
  // on the console) and the end message. Buffered output is written and
  // closed here; a failure throws OutputError.
  virtual void run_end(const Model&) {}

  // The run was interrupted by a signal and ends at the end of a pass, in
  // the middle of a period: `status` says so ("interrupted at
  // 2006-02-03T05:00", the end of the last whole period). Buffered output is
  // written with it and closed here; a failure throws OutputError.
  virtual void run_interrupted(const Model&, const std::string& /*status*/) {}

  // The run stopped early (a fatal condition or lost output), before its
  // message is printed. Must not throw.
  virtual void run_stopped(const Model&) noexcept {}
};

}  // namespace talvern
