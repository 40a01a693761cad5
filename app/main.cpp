// talvern: one-dimensional heat and mass balance of a snow cover on soil.
// talvern [OPTIONS] [CASE_DIR]; CASE_DIR holds FILENAME, the list of the
// run's six files. The command line and the outputs beyond the case's own
// files are wired here; the model sees them as observers only.
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/run_files.h"
#include "cli/signals.h"
#include "output/csv_writer.h"
#include "output/clock.h"
#include "output/netcdf_writer.h"
#include "output/site_file.h"
#include "files/outpath.h"
#include "numerics/isa.h"
#include "numerics/libm.h"
#include "numerics/vexp.h"
#include "run/talvern.h"
#include "state/state_file.h"
#include "textio/stop.h"

namespace {

// A stream that drops everything: the console of a quiet run.
struct NullBuf : std::streambuf {
  int overflow(int c) override { return c; }
};

// The history line of the NetCDF file: when (UTC) and the command line.
std::string command_of(int argc, const char* const* argv) {
  char when[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc) != nullptr)
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ: ", &utc);
  std::string s = when;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) s += ' ';
    s += argv[i];
  }
  return s;
}

std::string case_name(const std::filesystem::path& dir) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(dir), ec);
  if (ec) p = dir;
  const std::string name = p.filename().string();
  return name.empty() ? p.string() : name;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talvern;
  RunOptions opt;
  if (auto status = parse_command_line(argc, argv, opt, std::cout, std::cerr)) return *status;
  // The batched exp only where it has this C library's bits on this
  // processor; otherwise the library's exp, said once on stderr.
  // TALVERN_ISA=generic (the library's exp), avx2 or avx512 (the batched
  // exp's kernels) fixes the path instead, for the checks that compare the
  // outputs of every path byte for byte.
  // The per-node kernels follow the same choice: generic is their plain code.
  // exp, log and pow skip the library's error-handling wrappers where its
  // wrapper-free routines pass their self-check; generic keeps the wrappers.
  if (const char* e = std::getenv("TALVERN_ISA"); e != nullptr && *e != '\0') {
    const std::string want = e;
    if (want == "generic") {
      vexp_select(ExpPath::library);
      use_kernel_isa(Isa::generic);
      libm::select(libm::Path::library);
    } else if (want != "scalar" && vexp_use_isa(e) &&
               use_kernel_isa(want == "avx2" ? Isa::avx2 : Isa::avx512)) {
      vexp_select();
      libm::select();
    } else {
      std::cerr << "talvern: TALVERN_ISA=" << want
                << ": expected generic, avx2 or avx512, one this processor has\n";
      return 2;
    }
  } else {
    vexp_select();
    libm::select();
  }

  // A restart state is checked before any output is opened; the NetCDF time
  // keeps the reference of the season the state continues.
  std::string error;
  const StateOptions states = *state_options(opt, error);
  FileRoles roles;
  if (auto status = check_run_files(opt, states, roles, std::cerr)) return *status;
  if (!states.restart.empty()) {
    try {
      const StateFile sf = check_restart(opt.case_dir, states, read_parameters(opt.case_dir));
      if (!opt.time_origin)
        opt.time_origin = met_seconds(sf.season.iyear, sf.season.jday, sf.season.ihour,
                                      sf.season.imin);
    } catch (const StateError& e) {
      std::cout << e.what() << '\n';
      return e.status;
    }
  }

  // The site file describes the site in the outputs that carry it (a run
  // without those outputs does not read it); it is checked before any output
  // is opened.
  SiteInfo site;
  if (opt.csv || opt.netcdf) {
    try {
      site = read_site(opt.case_dir);
    } catch (const SiteError& e) {
      std::cout << e.what() << '\n';
      return 2;
    }
  }

  // Held until the program ends: a second run writing these outputs now is refused.
  OutputLocks locks;
  if (auto status = locks.lock(roles, std::cerr)) return *status;

  NullBuf nullbuf;
  std::ostream null(&nullbuf);
  RunSetup setup;
  setup.state = states;
  if (opt.quiet) setup.console = &null;
  catch_stop_signals();
  setup.interrupt = stop_signal();

  // The CSV and NetCDF files are created once the case has been read and
  // its met file checked, so that a refused run leaves none; what would
  // stop their creation is told before anything is written.
  const std::pair<const char*, const std::optional<std::filesystem::path>*> extra[] = {
      {"--csv", &opt.csv}, {"--netcdf", &opt.netcdf}};
  for (const auto& [flag, path] : extra) {
    if (!*path) continue;
    const std::filesystem::path p = in_case(opt, **path);
    if (const std::string why = create_problem(p); !why.empty())
      return usage_error("Cannot create output file \"" + p.string() + "\": " + why, std::cerr);
  }
  std::unique_ptr<CsvWriter> csv;
  std::unique_ptr<NetcdfWriter> netcdf;
  setup.open_outputs = [&]() {
    std::vector<RunObserver*> made;
    try {
      if (opt.csv) {
        csv = std::make_unique<CsvWriter>(in_case(opt, *opt.csv), site.tz);
        made.push_back(csv.get());
      }
      if (opt.netcdf) {
        NetcdfOptions nc;
        nc.case_name = case_name(opt.case_dir);
        nc.site = site;
        nc.source = version_line();
        nc.history = command_of(argc, argv);
        nc.time_origin = opt.time_origin;
        netcdf = std::make_unique<NetcdfWriter>(in_case(opt, *opt.netcdf), nc);
        made.push_back(netcdf.get());
      }
    } catch (const OutputError& e) {
      usage_error(e.what(), std::cerr);
      throw RunStop("", 2);  // the line is told; the run stops before its first pass
    }
    return made;
  };

  std::unique_ptr<ProgressLine> progress;
  const bool show = opt.progress == ProgressMode::On ||
                    (opt.progress == ProgressMode::Auto && !opt.quiet && stderr_is_terminal());
  if (show) {
    progress = std::make_unique<ProgressLine>(std::cerr);
    setup.observers.push_back(progress.get());
  }
  const int status = run_talvern(opt.case_dir, setup);
  // The outputs of the command line that the run never wrote (a run refused
  // before its first pass, a state that a stopped run did not reach) are
  // not left behind as empty files that look like results. The CSV and
  // NetCDF writers, once open, still hold their buffers: only unopened ones go.
  if (opt.csv && !csv) locks.discard_if_created(in_case(opt, *opt.csv));
  if (opt.netcdf && !netcdf) locks.discard_if_created(in_case(opt, *opt.netcdf));
  for (const RunFile& f : roles.outputs)
    if (f.role != "--csv" && f.role != "--netcdf" && f.role.starts_with("--"))
      locks.discard_if_created(f.path);
  // The end message too is output: a run whose standard output is lost does
  // not end with success.
  std::cout.flush();
  if (!std::cout && status == 0) {
    std::cerr << "Cannot write standard output\n";
    return 3;
  }
  return status;
}
