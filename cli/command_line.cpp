/*
 * Turns argv into a RunOptions and decides whether the program goes on or ends with a status. The
 * options are declared once, bound to the fields of a RunOptions, and that declaration serves both
 * parsing and the usage text. After parsing come the checks that need several options or the file
 * system, and the first failure ends them with status 2. State paths and dates are converted
 * separately, so that main can ask for them again once parsing has succeeded.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <utility>

#include "input/ranges.h"
#include "run/talvern.h"
#include "state/state_file.h"

namespace talvern {

namespace {

const char* const description =
    "talvern: one-dimensional heat and mass balance of a snow cover on soil.\n"
    "Runs the case in CASE_DIR (default: the working directory), which holds\n"
    "FILENAME, the list of the run's six files.";

// The app keeps references to the fields of `o`, so `o` must outlive the parser.
struct Parser {
  CLI::App app{description, "talvern"};
  explicit Parser(RunOptions& o) { add_options(app, o); }
};

}  // namespace

std::string version_line() { return std::string("talvern ") + TALVERN_VERSION; }

void add_options(CLI::App& app, RunOptions& o) {
  app.set_version_flag("-V,--version", version_line(), "Print the version and exit");
  app.add_option("CASE_DIR", o.case_dir, "Case folder (default: the working directory)");
  app.add_flag("-q,--quiet", o.quiet, "No console output beyond the stop messages");
  app.add_flag("--print-ranges", o.print_ranges,
               "Print the accepted range of every parameter as a tab-separated table and exit");
  // Both flags set the same field, which stays Auto when neither is given; the exclusion below
  // makes giving both a parse error.
  auto* on = app.add_flag_callback(
      "--progress", [&o] { o.progress = ProgressMode::On; },
      "Show the progress line on standard error even when it is not a terminal");
  auto* off = app.add_flag_callback(
      "--no-progress", [&o] { o.progress = ProgressMode::Off; }, "Never show the progress line");
  on->excludes(off);
  app.add_option("--netcdf", o.netcdf, "Write the CF NetCDF output to FILE (relative to CASE_DIR)")
      ->type_name("FILE");
  app.add_option("--csv", o.csv, "Write the CSV output to FILE (relative to CASE_DIR)")
      ->type_name("FILE");
  app.add_option("--restart", o.restart,
                 "Start from the state in FILE instead of the initial profile; the met file "
                 "begins with the period after the state's (relative to CASE_DIR)")
      ->type_name("FILE");
  app.add_option("--save-state", o.save_state,
                 "Write the state at the end of the run to FILE (relative to CASE_DIR)")
      ->type_name("FILE");
  // Each occurrence takes exactly one value, so in "--save-state-at 2006-01-15T12 winter" the word
  // winter is still CASE_DIR and not a second date.
  app.add_option("--save-state-at", o.save_state_at,
                 "Also write the state at the end of the met period DATE (2006-01-15T12, or "
                 "as the met file gives it: \"06 015 12\"), its date in the file name; repeatable")
      ->type_name("DATE")
      ->allow_extra_args(false);
  app.add_option("--save-profile", o.save_profile,
                 "Write the end state as the parameter and initial-profile file FILE of a new "
                 "case (relative to CASE_DIR)")
      ->type_name("FILE");
}

// Leaves `o` unchanged, so repeated calls give the same result; main relies on this when it
// dereferences the result without a test. Options not given leave their path empty.
std::optional<StateOptions> state_options(const RunOptions& o, std::string& error) {
  StateOptions s;
  if (o.restart) s.restart = in_case(o, *o.restart);
  if (o.save_state) s.save_state = in_case(o, *o.save_state);
  if (o.save_profile) s.save_profile = in_case(o, *o.save_profile);
  for (const std::string& t : o.save_state_at) {
    MetDate d;
    if (!parse_met_date(t, d)) {
      error = "--save-state-at: \"" + t +
              "\" is not a date of the met file (2006-01-15T12 or \"06 015 12\")";
      return std::nullopt;
    }
    s.save_state_at.push_back(d);
  }
  return s;
}

// Help needs bound fields but no values, so a throwaway RunOptions serves.
std::string usage_text() {
  RunOptions o;
  Parser p(o);
  return p.app.help();
}

int usage_error(const std::string& line, std::ostream& err) {
  err << "talvern: " << line << '\n' << usage_text();
  err.flush();
  return 2;
}

std::optional<int> parse_command_line(int argc, const char* const* argv, RunOptions& o,
                                      std::ostream& out, std::ostream& err) {
  Parser p(o);
  try {
    p.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << p.app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << p.app.help();
    return 0;
  } catch (const CLI::CallForVersion& v) {
    out << v.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    // The help and version exceptions derive from ParseError too, so this handler has to come last
    // or they would end with status 2.
    return usage_error(e.what(), err);
  }
  // Answered before the folder check, so the table prints even without a valid case.
  if (o.print_ranges) {
    print_ranges(out);
    return 0;
  }
  // With an error code, a folder that cannot be examined counts as not found instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(o.case_dir, ec)) {
    return usage_error("case folder \"" + o.case_dir.string() + "\" not found", err);
  }
  // Compared after resolving: with CASE_DIR /data/w, "x.out" and "/data/w/x.out" are the same
  // file.
  if (o.netcdf && o.csv && in_case(o, *o.netcdf) == in_case(o, *o.csv)) {
    return usage_error("the NetCDF and CSV outputs need different files", err);
  }
  // The files themselves are checked by check_run_files (cli/run_files.h)
  // before anything is opened.
  std::string error;
  // Called only for its error here, so a bad date is refused along with the other usage errors.
  if (!state_options(o, error)) return usage_error(error, err);
  return std::nullopt;
}

}  // namespace talvern
