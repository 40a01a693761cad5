// The driver of a run: start-up, the pass through the time loop, the closing,
// and the set-up a caller gives it.
#pragma once

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <vector>

#include "model/model.h"
#include "report/write.h"
#include "report/write2.h"
#include "state/state_options.h"

namespace talvern {

// Size of a run: its passes through the time loop and its node-steps.
struct RunCount {
  long passes = 0;
  long long node_steps = 0;
};

// Where a run writes beside its case files, and who follows it.
struct RunSetup {
  std::ostream* console = &std::cout;  // warnings and the water budget
  std::ostream* stops = &std::cout;    // the stop messages, the end message included
  std::ostream* errors = &std::cerr;   // lost output (status 3)
  std::vector<RunObserver*> observers;  // told in this order
  RunCount* count = nullptr;            // receives the size of a run that ends normally
  StateOptions state;  // the state the run starts from, the states it saves
  // Called with the model after start-up, before the observers start: the
  // place to change the starting state (a restart, say). May be empty.
  std::function<void(Model&)> after_startup;
  // Called after start-up (the case read, its met file checked), before the
  // observers start: creates the outputs that follow the run and returns
  // them; they are told first, in this order. May be empty.
  std::function<std::vector<RunObserver*>()> open_outputs;
  // When given and no longer 0, the number of a signal that asks the run to
  // end (SIGINT, SIGTERM, SIGHUP): it ends at the end of the current pass,
  // every output says so, and the status is 128 plus the signal's number.
  const volatile std::sig_atomic_t* interrupt = nullptr;
};

// Runs the model in folder `dir`, which holds FILENAME; warnings and the stop
// message go to `console`. Returns the exit status: 0 after a normal end.
// When `count` is given it receives the size of the run.
int run_talvern(const std::filesystem::path& dir, std::ostream& console,
                RunCount* count = nullptr);

// The same with the outputs of `setup`. A write error of the report, the
// budget or the outflow table, or an observer's OutputError, ends the run
// with its line on `errors` and status 3. An interrupted run writes its one
// line on `errors` too.
int run_talvern(const std::filesystem::path& dir, const RunSetup& setup);

// Runs the case in `dir` with the given start and saved states, the console
// taking the stop messages too; returns the exit status (0 normal end, 1 a
// fatal model condition, 2 an unusable state).
int run_talvern(const std::filesystem::path& dir, std::ostream& console, const StateOptions& o);

// The six names of the file list FILENAME in `dir`, read into cfg.fname.
void read_file_list(const std::filesystem::path& dir, RunConfig& cfg);

// The six files the list in `dir` names, as paths in `dir`; empty when the
// list cannot be read.
std::vector<std::filesystem::path> case_files(const std::filesystem::path& dir);

// Start-up: file list, parameter file, layer constants, old-level state.
void startup(Model& m, const std::filesystem::path& dir);

// What became of one pass through the time loop.
enum class PassResult {
  Initial,   // the initial pass: old-level terms of the first met record
  Accepted,  // the step was accepted and the old level moved forward
  Rejected,  // the step was rejected; the next pass retries it shorter
  End,       // the met file is exhausted
};

// One pass: an attempt to advance the column by one step of length dt.
PassResult pass(Model& m);

// Closing of the run after the last met record.
void closing(Model& m);

}  // namespace talvern
