// The NetCDF output: netCDF-4, compressed, following CF-1.8 with the
// timeSeries feature type. One time entry per met period (the state at its
// end); the series of output/series.h on (time) and the profile of every node
// on (time, node) in single precision, node 1 the bottom node, fill values
// above the top node.
// Periods are kept in memory and written in blocks. Compressing a block costs
// about a tenth of the run, so a thread of the writer's own compresses and
// writes each block while the model goes on; every netCDF call is made by
// one thread at a time, as the library requires. A written block's memory
// is kept for the blocks that follow, so that a long run does not ask the
// system for new pages at every block.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "output/series.h"
#include "output/site_file.h"
#include "model/observer.h"

namespace talvern {

struct NetcdfOptions {
  std::string case_name;  // global attribute `case`; the station id without a site file
  SiteInfo site;          // the case's site.toml, when it has one
  std::string source;     // "talvern <version>"
  std::string history;    // the command line that made the file
  // Reference of the time coordinate, seconds since 1970-01-01 00:00:00;
  // unset: the first record of this run. A restarted run sets it to the first
  // record of the run it continues.
  std::optional<std::int64_t> time_origin;
  // Periods written at once; a multiple of 512 (the chunks' length in time)
  // lets every chunk be compressed once, as soon as it is full.
  int block = 512;
};

class NetcdfWriter : public RunObserver {
 public:
  // Creates the file; throws OutputError when it cannot.
  NetcdfWriter(const std::filesystem::path& path, NetcdfOptions options);
  ~NetcdfWriter() override;
  NetcdfWriter(const NetcdfWriter&) = delete;
  NetcdfWriter& operator=(const NetcdfWriter&) = delete;

  // May be called before the first period ends.
  void set_time_origin(std::int64_t seconds) { opt_.time_origin = seconds; }

  void run_start(const Model& m) override;
  void period_end(const Model& m) override;
  void run_end(const Model& m) override;
  void run_interrupted(const Model& m, const std::string& status) override;
  void run_stopped(const Model& m) noexcept override;

 private:
  // Times, series, node counts and the profiles of every period of a block,
  // node 1 first, one period after the other.
  struct Block {
    std::vector<double> times;
    std::vector<double> bounds;  // start and end of every period
    std::vector<std::vector<double>> series;
    std::vector<std::vector<double>> energy;
    std::vector<int> nodes;
    std::vector<std::vector<float>> profile;

    Block();
    void clear();  // empties every vector, keeping its memory
  };

  void check(int status);  // throws OutputError naming the file
  void define(std::int64_t first_time);
  void write_block(Block& b);  // on the writer thread
  void submit();               // hands the block in memory to the writer thread
  void writer_loop();
  void finish();  // waits for the writer thread; then reports its error, if any
  void close_file();
  // Writes what is left, sets the global attribute run_status and closes.
  void close_with(const std::string& status);
  void put_status(const std::string& status);

  std::filesystem::path path_;
  NetcdfOptions opt_;
  int ncid_ = -1;
  bool defined_ = false;
  bool has_site_ = false;
  double lat_ = 0.0, lon_ = 0.0;
  std::optional<double> alt_;
  int time_dim_ = -1, node_dim_ = -1;
  int time_var_ = -1, time_bnds_var_ = -1, z_bnds_var_ = -1;
  std::vector<int> series_var_, energy_var_, profile_var_;
  std::size_t written_ = 0;  // periods in the file
  std::int64_t last_time_ = 0;  // of the last period, seconds since 1970
  bool stopped_ = false;        // the run stopped on an error

  Block block_;  // the periods not yet handed on

  // The writer thread, the blocks waiting for it and those it has written.
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> queue_;
  std::vector<Block> spare_;
  // The writer thread's grids of a block's profiles, kept from block to block.
  std::vector<int> igrid_;
  std::vector<signed char> bgrid_;
  std::vector<float> fgrid_;
  bool closing_ = false;
  std::string error_;  // the first write error of the writer thread
};

}  // namespace talvern
