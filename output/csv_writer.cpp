/*
 * Writes a run as a text table: run_start puts down the lines of units and names, period_end adds
 * one row, and run_end flushes and closes. The header follows the order of series_info and the
 * rows that of period_values, so the two orders must agree. The stream is open from construction
 * until run_end or a failure clears f_, and no row may be written after that.
 */
#include "output/csv_writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "output/clock.h"
#include "output/series.h"
#include "output/site_file.h"
#include "files/outpath.h"
#include "textio/stop.h"

namespace talvern {

namespace {
constexpr std::size_t buffer_size = 1 << 16;
}

CsvWriter::CsvWriter(const std::filesystem::path& path, std::optional<double> tz)
    : path_(path), tz_(tz) {
  f_ = std::fopen(path.c_str(), "w");
  if (!f_) {
    throw OutputError("Cannot create output file \"" + path.string() +
                      "\": " + create_failure(path, errno));
  }
  // With full buffering a write error may show only when the buffer is emptied, hence the checks
  // in run_end.
  std::setvbuf(f_, nullptr, _IOFBF, buffer_size);
}

CsvWriter::~CsvWriter() {
  if (f_) std::fclose(f_);
}

// Clears f_ before throwing, so that the destructor does not close the stream again.
void CsvWriter::fail(int err) {
  std::fclose(f_);
  f_ = nullptr;
  throw OutputError("Cannot write output file \"" + path_.string() +
                    "\": " + (err != 0 ? std::strerror(err) : "write failed"));
}

void CsvWriter::run_start(const Model&) {
  // The time's unit is its clock: the met file's, UTC + tz when known.
  std::string h = "# units,";
  h += tz_ ? "UTC" + utc_offset(*tz_) : std::string("met clock");
  for (const VarInfo& s : series_info) {
    h += ',';
    h += s.units;
  }
  h += "\ntime";
  for (const VarInfo& s : series_info) {
    h += ',';
    h += s.name;
  }
  h += '\n';
  if (std::fputs(h.c_str(), f_) < 0) fail(errno);
}

void CsvWriter::period_end(const Model& m) {
  const PeriodValues p = period_values(m);
  char line[800];
  const std::string t = iso8601(p.time);
  char* at = std::copy(t.begin(), t.end(), line);
  char* const end = line + sizeof line - 1;
  for (int i = 0; i < ser::count; ++i) {
    const double x = p.v[static_cast<std::size_t>(i)];
    *at++ = ',';
    // The shortest text that reads back as the same double; no -0.
    at = std::to_chars(at, end, x == 0.0 ? 0.0 : x).ptr;
  }
  *at++ = '\n';
  const auto k = static_cast<std::size_t>(at - line);
  if (std::fwrite(line, 1, k, f_) != k || std::ferror(f_)) fail(errno);
}

void CsvWriter::run_interrupted(const Model& m, const std::string& status) {
  // A last line that reads as no period: the table ends before the met file.
  const std::string line = "# run " + status + "\n";
  if (std::fputs(line.c_str(), f_) < 0) fail(errno);
  run_end(m);
}

void CsvWriter::run_end(const Model&) {
  // ferror can report an earlier failure while fflush succeeds; a zero errno then makes fail say
  // "write failed" rather than give a stale reason.
  errno = 0;
  if (std::fflush(f_) != 0 || std::ferror(f_)) fail(errno);
  std::FILE* f = f_;
  // fclose ends the stream even when it fails, so f_ is cleared first.
  f_ = nullptr;
  if (std::fclose(f) != 0) {
    throw OutputError("Cannot write output file \"" + path_.string() +
                      "\": " + std::strerror(errno));
  }
}

}  // namespace talvern
