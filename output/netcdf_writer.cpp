#include "output/netcdf_writer.h"

#include <H5Epublic.h>
#include <H5public.h>
#include <netcdf.h>

#include <algorithm>
#include <utility>

#include "output/clock.h"
#include "files/outpath.h"
#include "model/model.h"
#include "textio/stop.h"

namespace talvern {

namespace {

constexpr int deflate_level = 1;
// A series chunk is one block of periods, so that each is compressed once.
constexpr std::size_t series_chunk = 512;  // periods
constexpr std::size_t profile_chunk_t = 256, profile_chunk_n = 32;

// A chunk cache smaller than one chunk. When every block covers whole chunks
// in time, each chunk is filled by a single write; without a cache the
// library compresses and stores it at once and reuses its memory for the
// next one, where a cache would keep every chunk of the run in new memory
// until the file is closed.
constexpr std::size_t no_chunk_cache = 1;  // bytes

// define() and write_block() both choose by this function, so that the type of a variable and the
// type of the buffer written to it stay the same.
nc_type profile_type(int k) {
  if (k == prof::ltype) return NC_INT;
  if (k == prof::is_snow) return NC_BYTE;
  // Single precision keeps seven digits, more than any profile value is
  // known to, and halves what is compressed and stored.
  return NC_FLOAT;
}

// The cells above a period's top node hold the fill value of their type,
// exactly the value of their _FillValue attribute.
template <class T>
void fill_grid(const std::vector<float>& v, const std::vector<int>& nodes, std::size_t nmax,
               T fill, std::vector<T>& grid) {
  grid.assign(nodes.size() * nmax, fill);
  std::size_t at = 0;
  for (std::size_t t = 0; t < nodes.size(); ++t) {
    const auto n = static_cast<std::size_t>(nodes[t]);
    for (std::size_t i = 0; i < n; ++i) grid[t * nmax + i] = static_cast<T>(v[at + i]);
    at += n;
  }
}

}  // namespace

NetcdfWriter::Block::Block() : series(ser::count), energy(eb::count), profile(prof::count) {}

void NetcdfWriter::Block::clear() {
  times.clear();
  bounds.clear();
  nodes.clear();
  for (auto& v : series) v.clear();
  for (auto& v : energy) v.clear();
  for (auto& v : profile) v.clear();
}

NetcdfWriter::NetcdfWriter(const std::filesystem::path& path, NetcdfOptions options)
    : path_(path), opt_(std::move(options)) {
  H5dont_atexit();
  const int status = nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid_);
  if (status != NC_NOERR) {
    ncid_ = -1;
    // netCDF reports a missing folder as a permission problem: say what it is.
    const std::string why = create_problem(path);
    throw OutputError("Cannot create output file \"" + path.string() +
                      "\": " + (why.empty() ? std::string(nc_strerror(status)) : why));
  }
}

NetcdfWriter::~NetcdfWriter() {
  // A run that stopped keeps the periods it reached, and says so; errors can
  // no longer be reported here.
  if (ncid_ < 0) return;
  try {
    if (defined_) submit();
    finish();
    if (defined_ && stopped_) put_status("stopped at " + iso8601(last_time_).substr(0, 16));
  } catch (const OutputError&) {
  }
  close_file();
}

void NetcdfWriter::check(int status) {
  if (status == NC_NOERR) return;
  throw OutputError("Cannot write output file \"" + path_.string() + "\": " + nc_strerror(status));
}

// The status of nc_close() is dropped, because the callers are either reporting an earlier error
// or running in the destructor.
void NetcdfWriter::close_file() {
  if (ncid_ < 0) return;
  nc_close(ncid_);
  ncid_ = -1;
}

void NetcdfWriter::submit() {
  if (block_.times.empty()) return;
  std::unique_lock lock(mutex_);
  // At most two blocks wait, so that a slow disk cannot make memory grow.
  changed_.wait(lock, [&] { return queue_.size() < 2 || !error_.empty(); });
  if (!error_.empty()) {
    block_.clear();
    return;
  }
  queue_.push_back(std::move(block_));
  if (spare_.empty()) {
    block_ = Block();
  } else {
    block_ = std::move(spare_.back());
    spare_.pop_back();
  }
  changed_.notify_all();
}

void NetcdfWriter::writer_loop() {
  // HDF5 keeps its error printing per thread; the library below netCDF
  // reports its errors through the status codes, which end the run with one
  // line, so its own stack printout stays off here too.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  for (;;) {
    Block b;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      b = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
      if (!error_.empty()) continue;  // after an error, blocks are dropped
    }
    try {
      write_block(b);
    } catch (const OutputError& e) {
      std::lock_guard lock(mutex_);
      error_ = e.what();
      changed_.notify_all();
      continue;
    }
    b.clear();
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(b));
  }
}

void NetcdfWriter::finish() {
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      // Set under the lock, so that the writer cannot miss it between testing its condition and
      // going to sleep.
      closing_ = true;
      changed_.notify_all();
    }
    // After the join error_ can be read without the lock, and the calling thread may use the
    // netCDF library again.
    writer_.join();
  }
  if (!error_.empty()) {
    // Closing sets ncid_ to -1, which makes a later period_end(), run_end() or destructor return
    // at once instead of throwing the same error again.
    close_file();
    throw OutputError(error_);
  }
}

void NetcdfWriter::run_start(const Model& m) {
  // The site: from the case's site file when it gives both coordinates, else
  // the site line of the case: latitude, and the longitude correction of the
  // hour angle, which is minus the east longitude when the met clock (with
  // its hour correction) keeps UTC.
  const SiteInfo& site = opt_.site;
  if (site.latitude && site.longitude) {
    has_site_ = true;
    lat_ = *site.latitude;
    lon_ = *site.longitude;
  } else {
    has_site_ = m.cfg.isolar + m.cfg.islope >= 1;
    lat_ = m.cfg.xlat;
    lon_ = 0.0 - m.cfg.xlongc;
  }
  alt_ = site.altitude;
}

void NetcdfWriter::define(std::int64_t first_time) {
  if (!opt_.time_origin) opt_.time_origin = first_time;
  auto text = [&](int var, const char* name, const std::string& value) {
    check(nc_put_att_text(ncid_, var, name, value.size(), value.c_str()));
  };
  text(NC_GLOBAL, "Conventions", "CF-1.8");
  text(NC_GLOBAL, "featureType", "timeSeries");
  text(NC_GLOBAL, "title", "talvern run of case " + opt_.case_name);
  text(NC_GLOBAL, "source", opt_.source);
  text(NC_GLOBAL, "history", opt_.history);
  text(NC_GLOBAL, "case", opt_.case_name);
  const SiteInfo& site = opt_.site;
  if (site.station_name) text(NC_GLOBAL, "station_name", *site.station_name);
  if (site.source) text(NC_GLOBAL, "forcing_source", *site.source);
  if (site.tz) text(NC_GLOBAL, "time_zone", "UTC" + utc_offset(*site.tz));
  // "completed" at the normal end, "interrupted at ..." or "stopped at ..."
  // when the run ended early; a file left "running" lost its run.
  text(NC_GLOBAL, "run_status", "running");

  check(nc_def_dim(ncid_, "time", NC_UNLIMITED, &time_dim_));
  check(nc_def_dim(ncid_, "node", NC_UNLIMITED, &node_dim_));
  const std::string station = site.station_id     ? *site.station_id
                              : opt_.case_name.empty() ? "case"
                                                       : opt_.case_name;
  int strlen_dim = -1, station_var = -1;
  check(nc_def_dim(ncid_, "name_strlen", station.size(), &strlen_dim));
  check(nc_def_var(ncid_, "station", NC_CHAR, 1, &strlen_dim, &station_var));
  text(station_var, "cf_role", "timeseries_id");
  text(station_var, "long_name", site.station_id ? "station id" : "case folder of the run");

  check(nc_def_var(ncid_, "time", NC_DOUBLE, 1, &time_dim_, &time_var_));
  text(time_var_, "standard_name", "time");
  text(time_var_, "long_name", "time at the end of the met period");
  // The met clock's own times; with a known zone the unit says it, so that a
  // CF reader places them in UTC.
  text(time_var_, "units", "seconds since " + cf_datetime(*opt_.time_origin) +
                               (site.tz ? utc_offset(*site.tz) : std::string()));
  text(time_var_, "calendar", "standard");
  text(time_var_, "axis", "T");
  text(time_var_, "bounds", "time_bnds");
  check(nc_def_var_chunking(ncid_, time_var_, NC_CHUNKED, &series_chunk));
  int nv_dim = -1;
  check(nc_def_dim(ncid_, "nv", 2, &nv_dim));
  {
    const int tdims[2] = {time_dim_, nv_dim};
    const std::size_t tchunks[2] = {series_chunk, 2};
    check(nc_def_var(ncid_, "time_bnds", NC_DOUBLE, 2, tdims, &time_bnds_var_));
    check(nc_def_var_chunking(ncid_, time_bnds_var_, NC_CHUNKED, tchunks));
  }

  int lat_var = -1, lon_var = -1;
  std::string coords = "station";
  if (has_site_) {
    check(nc_def_var(ncid_, "lat", NC_DOUBLE, 0, nullptr, &lat_var));
    text(lat_var, "standard_name", "latitude");
    text(lat_var, "long_name", "latitude of the site");
    text(lat_var, "units", "degrees_north");
    check(nc_def_var(ncid_, "lon", NC_DOUBLE, 0, nullptr, &lon_var));
    text(lon_var, "standard_name", "longitude");
    text(lon_var, "long_name", "longitude of the site");
    text(lon_var, "units", "degrees_east");
    coords = "lat lon station";
  }
  int alt_var = -1;
  if (alt_) {
    check(nc_def_var(ncid_, "alt", NC_DOUBLE, 0, nullptr, &alt_var));
    text(alt_var, "standard_name", "surface_altitude");
    text(alt_var, "long_name", "altitude of the site above sea level");
    text(alt_var, "units", "m");
    text(alt_var, "positive", "up");
    coords = has_site_ ? "lat lon alt station" : "alt station";
  }

  auto describe = [&](int var, const VarInfo& info, const std::string& coordinates) {
    if (!info.standard_name.empty()) text(var, "standard_name", std::string(info.standard_name));
    text(var, "long_name", std::string(info.long_name));
    text(var, "units", std::string(info.units));
    text(var, "cell_methods", std::string(info.cell_methods));
    text(var, "coordinates", coordinates);
  };
  const bool whole_series = opt_.block > 0 && opt_.block % static_cast<int>(series_chunk) == 0;
  series_var_.assign(ser::count, -1);
  for (int k = 0; k < ser::count; ++k) {
    const VarInfo& info = series_info[static_cast<std::size_t>(k)];
    const nc_type type = k == ser::nnode ? NC_INT : NC_DOUBLE;
    int& var = series_var_[static_cast<std::size_t>(k)];
    check(nc_def_var(ncid_, std::string(info.name).c_str(), type, 1, &time_dim_, &var));
    check(nc_def_var_chunking(ncid_, var, NC_CHUNKED, &series_chunk));
    check(nc_def_var_deflate(ncid_, var, 1, 1, deflate_level));
    if (whole_series) check(nc_set_var_chunk_cache(ncid_, var, no_chunk_cache, 1, 1.0f));
    describe(var, info, coords);
  }
  energy_var_.assign(eb::count, -1);
  for (int k = 0; k < eb::count; ++k) {
    const VarInfo& info = energy_info[static_cast<std::size_t>(k)];
    int& var = energy_var_[static_cast<std::size_t>(k)];
    check(nc_def_var(ncid_, std::string(info.name).c_str(), NC_DOUBLE, 1, &time_dim_, &var));
    check(nc_def_var_chunking(ncid_, var, NC_CHUNKED, &series_chunk));
    check(nc_def_var_deflate(ncid_, var, 1, 1, deflate_level));
    if (whole_series) check(nc_set_var_chunk_cache(ncid_, var, no_chunk_cache, 1, 1.0f));
    describe(var, info, coords);
  }
  profile_var_.assign(prof::count, -1);
  const bool whole_chunks = opt_.block > 0 && opt_.block % static_cast<int>(profile_chunk_t) == 0;
  const int dims[2] = {time_dim_, node_dim_};
  const std::size_t chunks[2] = {profile_chunk_t, profile_chunk_n};
  for (int k = 0; k < prof::count; ++k) {
    const VarInfo& info = profile_info[static_cast<std::size_t>(k)];
    int& var = profile_var_[static_cast<std::size_t>(k)];
    const nc_type type = profile_type(k);
    check(nc_def_var(ncid_, std::string(info.name).c_str(), type, 2, dims, &var));
    check(nc_def_var_chunking(ncid_, var, NC_CHUNKED, chunks));
    check(nc_def_var_deflate(ncid_, var, 1, 1, deflate_level));
    if (whole_chunks) check(nc_set_var_chunk_cache(ncid_, var, no_chunk_cache, 1, 1.0f));
    if (type == NC_INT) {
      const int fill = NC_FILL_INT;
      check(nc_def_var_fill(ncid_, var, 0, &fill));
    } else if (type == NC_BYTE) {
      const signed char fill = NC_FILL_BYTE;
      check(nc_def_var_fill(ncid_, var, 0, &fill));
    } else {
      const float fill = NC_FILL_FLOAT;
      check(nc_def_var_fill(ncid_, var, 0, &fill));
    }
    if (k == prof::z) {
      // The vertical position of every profile value, with the node's
      // bottom and top as its bounds.
      text(var, "long_name", std::string(info.long_name));
      text(var, "standard_name", std::string(info.standard_name));
      text(var, "units", std::string(info.units));
      text(var, "positive", "up");
      text(var, "axis", "Z");
      text(var, "bounds", "z_bnds");
    } else {
      describe(var, info, "z " + coords);
    }
  }
  {
    const int bdims[3] = {time_dim_, node_dim_, nv_dim};
    const std::size_t bchunks[3] = {profile_chunk_t, profile_chunk_n, 2};
    check(nc_def_var(ncid_, "z_bnds", NC_FLOAT, 3, bdims, &z_bnds_var_));
    check(nc_def_var_chunking(ncid_, z_bnds_var_, NC_CHUNKED, bchunks));
    check(nc_def_var_deflate(ncid_, z_bnds_var_, 1, 1, deflate_level));
    if (whole_chunks) check(nc_set_var_chunk_cache(ncid_, z_bnds_var_, no_chunk_cache, 1, 1.0f));
    const float fill = NC_FILL_FLOAT;
    check(nc_def_var_fill(ncid_, z_bnds_var_, 0, &fill));
  }
  {
    const int var = profile_var_[prof::ltype];
    text(var, "comment", "layer types are numbered from the bottom, as in the parameter file");
    const signed char flags[2] = {0, 1};
    const int is_snow = profile_var_[prof::is_snow];
    check(nc_put_att_schar(ncid_, is_snow, "flag_values", NC_BYTE, 2, flags));
    text(is_snow, "flag_meanings", "soil snow");
  }
  check(nc_enddef(ncid_));

  check(nc_put_var_text(ncid_, station_var, station.c_str()));
  if (has_site_) {
    check(nc_put_var_double(ncid_, lat_var, &lat_));
    check(nc_put_var_double(ncid_, lon_var, &lon_));
  }
  if (alt_) check(nc_put_var_double(ncid_, alt_var, &*alt_));
  defined_ = true;
  // From here on only the writer thread calls the library, until finish().
  writer_ = std::thread(&NetcdfWriter::writer_loop, this);
}

void NetcdfWriter::period_end(const Model& m) {
  if (ncid_ < 0) return;
  const PeriodValues p = period_values(m);
  last_time_ = p.time;
  if (!defined_) {
    try {
      define(p.time);
    } catch (const OutputError&) {
      close_file();
      throw;
    }
  }
  block_.times.push_back(static_cast<double>(p.time - *opt_.time_origin));
  // A period covers the met period that ends at its record; the first record
  // of a season is the initial state, an instant.
  block_.bounds.push_back(block_.times.back() - (m.st.iper == 1 ? 0.0 : m.cfg.dtmet));
  block_.bounds.push_back(block_.times.back());
  for (int k = 0; k < ser::count; ++k)
    block_.series[static_cast<std::size_t>(k)].push_back(p.v[static_cast<std::size_t>(k)]);
  const auto energy = energy_values(m);
  for (int k = 0; k < eb::count; ++k)
    block_.energy[static_cast<std::size_t>(k)].push_back(energy[static_cast<std::size_t>(k)]);
  block_.nodes.push_back(m.col.n);
  for (int k = 0; k < prof::count; ++k)
    append_profile(m, k, block_.profile[static_cast<std::size_t>(k)]);
  if (static_cast<int>(block_.times.size()) >= opt_.block) {
    submit();
    // A write error of the writer thread ends the run at the next block.
    bool failed;
    {
      std::lock_guard lock(mutex_);
      failed = !error_.empty();
    }
    if (failed) finish();
  }
}

void NetcdfWriter::write_block(Block& blk) {
  const std::size_t b = blk.times.size();
  if (b == 0) return;
  std::size_t start[2] = {written_, 0}, count[2] = {b, 0};
  check(nc_put_vara_double(ncid_, time_var_, start, count, blk.times.data()));
  {
    const std::size_t tcount[2] = {b, 2};
    check(nc_put_vara_double(ncid_, time_bnds_var_, start, tcount, blk.bounds.data()));
  }
  for (int k = 0; k < ser::count; ++k) {
    const auto& s = blk.series[static_cast<std::size_t>(k)];
    const int var = series_var_[static_cast<std::size_t>(k)];
    if (k == ser::nnode) {
      check(nc_put_vara_int(ncid_, var, start, count, blk.nodes.data()));
    } else {
      check(nc_put_vara_double(ncid_, var, start, count, s.data()));
    }
  }
  for (int k = 0; k < eb::count; ++k)
    check(nc_put_vara_double(ncid_, energy_var_[static_cast<std::size_t>(k)], start, count,
                             blk.energy[static_cast<std::size_t>(k)].data()));
  // The profiles as a block of b periods by the largest node count in it,
  // fill values above each period's top node.
  const int nmax = *std::max_element(blk.nodes.begin(), blk.nodes.end());
  count[1] = static_cast<std::size_t>(nmax);
  const auto nm = static_cast<std::size_t>(nmax);
  for (int k = 0; k < prof::count; ++k) {
    const auto& v = blk.profile[static_cast<std::size_t>(k)];
    const int var = profile_var_[static_cast<std::size_t>(k)];
    const nc_type type = profile_type(k);
    if (type == NC_INT) {
      fill_grid(v, blk.nodes, nm, static_cast<int>(NC_FILL_INT), igrid_);
      check(nc_put_vara_int(ncid_, var, start, count, igrid_.data()));
    } else if (type == NC_BYTE) {
      fill_grid(v, blk.nodes, nm, static_cast<signed char>(NC_FILL_BYTE), bgrid_);
      check(nc_put_vara_schar(ncid_, var, start, count, bgrid_.data()));
    } else {
      fill_grid(v, blk.nodes, nm, static_cast<float>(NC_FILL_FLOAT), fgrid_);
      check(nc_put_vara_float(ncid_, var, start, count, fgrid_.data()));
    }
  }
  // The bounds of the node heights: bottom and top of every node.
  {
    const auto& bot = blk.profile[prof::z_bot];
    const auto& top = blk.profile[prof::z_top];
    fgrid_.assign(2 * b * nm, static_cast<float>(NC_FILL_FLOAT));
    std::size_t at = 0;
    for (std::size_t t = 0; t < b; ++t) {
      const auto n = static_cast<std::size_t>(blk.nodes[t]);
      float* row = fgrid_.data() + 2 * t * nm;
      for (std::size_t i = 0; i < n; ++i) {
        row[2 * i] = bot[at + i];
        row[2 * i + 1] = top[at + i];
      }
      at += n;
    }
    const std::size_t bstart[3] = {written_, 0, 0}, bcount[3] = {b, nm, 2};
    check(nc_put_vara_float(ncid_, z_bnds_var_, bstart, bcount, fgrid_.data()));
  }
  written_ += b;
  // The library compresses a chunk only when it leaves its cache: flushing
  // here keeps that work on this thread instead of at the close.
  check(nc_sync(ncid_));
}

void NetcdfWriter::put_status(const std::string& status) {
  check(nc_redef(ncid_));
  check(nc_put_att_text(ncid_, NC_GLOBAL, "run_status", status.size(), status.c_str()));
  check(nc_enddef(ncid_));
}

void NetcdfWriter::run_end(const Model&) { close_with("completed"); }

void NetcdfWriter::run_interrupted(const Model&, const std::string& status) { close_with(status); }

void NetcdfWriter::run_stopped(const Model&) noexcept { stopped_ = true; }

void NetcdfWriter::close_with(const std::string& run_status) {
  if (ncid_ < 0) return;
  try {
    if (!defined_) define(0);
  } catch (const OutputError&) {
    close_file();
    throw;
  }
  submit();
  finish();
  try {
    put_status(run_status);
  } catch (const OutputError&) {
    close_file();
    throw;
  }
  const int synced = nc_sync(ncid_);
  if (synced != NC_NOERR) {
    close_file();
    check(synced);
  }
  const int ncid = ncid_;
  ncid_ = -1;
  const int status = nc_close(ncid);
  if (status != NC_NOERR) {
    throw OutputError("Cannot write output file \"" + path_.string() +
                      "\": " + nc_strerror(status));
  }
}

}  // namespace talvern
