// The nodes below the surface balanced four at a time give, bit for bit, what
// the node-by-node loop gives: every branch of a node's balance, every tail
// length, several layer types, and the columns where a node is emptied (or
// would stop the run), which go back to the loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "numerics/isa.h"
#include "step/massupdate.h"
#include "step/node_balance.h"
#include "tests/support/column.h"
#include "textio/stop.h"

namespace talvern {
namespace {

using test::SnowColumn;

// A column of `soil` soil nodes under `snow` snow nodes, with the fields
// mass_update reads spread over their ranges (a fixed stream of numbers).
// Besides the clay (type 1) and snow (type 2) of SnowColumn: a soil with
// bound water (type 3) at the bottom and a second snow type (type 4) in the
// middle, so that the nodes fall into stretches of different constants.
SnowColumn column(int soil, int snow) {
  SnowColumn s;
  s.lt.ln = 4;
  s.lt.lcode(3) = 3;
  s.lt.bwmin(3) = 60.0;
  s.lt.abnd43(3) = 0.7;
  s.lt.rhodry(3) = 1500.0;
  s.lt.lcode(4) = 1;
  for (int i = 0; i < soil; ++i) s.add_soil(275.0, 250.0, 0.05);
  for (int i = 0; i < snow; ++i) s.add_snow(270.0, 200.0, 0.03);
  Column& c = s.c;
  unsigned x = 12345u + 97u * static_cast<unsigned>(soil) + 7u * static_cast<unsigned>(snow);
  auto u = [&x] {  // uniform in [0, 1)
    x = x * 1664525u + 1013904223u;
    return (x >> 8) / 16777216.0;
  };
  for (int i = 1; i <= c.n; ++i) {
    if (i <= soil / 2) c.ltype(i) = 3;
    if (i > soil && (i - soil) % 5 == 3) c.ltype(i) = 4;
    c.bwo(i) = 50.0 + 400.0 * u();
    c.dzo(i) = 0.005 + 0.05 * u();
    c.dmdt(i) = u() < 0.2 ? -1e-5 * u() : 0.0;
    c.udiv(i) = i <= soil ? 0.0 : 2e-5 * (u() - 0.4);
    c.vdiv(i) = 1e-6 * (u() - 0.5);
    c.dzdt(i) = u() < 0.3 ? 1e-6 * u() : 0.0;
    c.compr(i) = -1e-5 * u();
    c.to(i) = 255.0 + 18.0 * u();
    c.td(i) = 273.15 - c.to(i);
    c.td13(i) = std::cbrt(c.td(i));
    c.dlf(i) = 0.1 * u();
    c.por(i) = 0.3 + 0.6 * u();
    c.ss(i) = 0.9 * u();
    c.bw(i) = c.bwo(i);
    c.dz(i) = c.dzo(i);
    c.mass(i) = c.bw(i) * c.dz(i);
  }
  s.st.dt = 300.0;
  return s;
}

struct Result {
  Column c;
  RunStats rs;
  bool thintop = false;
  std::size_t events = 0;
  std::string stopped;
};

Result run(SnowColumn s, Isa isa) {
  const Isa before = kernel_isa();
  use_kernel_isa(isa);
  Result r;
  Events events;
  RunConfig cfg;
  cfg.dtmin = 10.0;
  try {
    mass_update(s.c, s.lt, s.pc, cfg, s.met, s.st, r.rs, events);
  } catch (const RunStop& e) {
    r.stopped = e.what();
  }
  use_kernel_isa(before);
  r.c = s.c;
  r.thintop = s.st.thintop;
  r.events = static_cast<std::size_t>(std::distance(events.begin(), events.end()));
  return r;
}

template <class T>
bool same_bits(const NodeArr<T>& a, const NodeArr<T>& b) {
  return std::memcmp(a.v.data(), b.v.data(), sizeof a.v) == 0;
}

void expect_same(const Result& loop, const Result& vec) {
  const Column &a = loop.c, &b = vec.c;
  const std::pair<const char*, const NodeArr<double> Column::*> fields[] = {
      {"dzdt", &Column::dzdt}, {"compr", &Column::compr}, {"vdiv", &Column::vdiv},
      {"udiv", &Column::udiv}, {"dz", &Column::dz},       {"bw", &Column::bw},
      {"bl", &Column::bl},     {"bt", &Column::bt},       {"mass", &Column::mass}};
  for (const auto& [name, f] : fields) EXPECT_TRUE(same_bits(a.*f, b.*f)) << name;
  EXPECT_TRUE(same_bits(a.idel, b.idel));
  EXPECT_TRUE(same_bits(a.ithin, b.ithin));
  EXPECT_TRUE(same_bits(a.melt, b.melt));
  EXPECT_EQ(std::memcmp(&loop.rs.ubpass, &vec.rs.ubpass, sizeof(double)), 0);
  EXPECT_EQ(loop.rs.emptied, vec.rs.emptied);
  EXPECT_EQ(loop.thintop, vec.thintop);
  EXPECT_EQ(loop.events, vec.events);
  EXPECT_EQ(loop.stopped, vec.stopped);
}

bool vectors_here() { return isa_available(Isa::avx2); }

TEST(NodeBalance, VectorsGiveTheBitsOfTheLoop) {
  if (!vectors_here()) GTEST_SKIP() << "no vector kernels on this processor";
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    bool vectors;  // the nodes below the top are balanced on vectors
    std::function<void(SnowColumn&)> set;
  };
  const Case cases[] = {
      {"open pores", true, [](SnowColumn&) {}},
      {"closed pores and saturated nodes", true,
       [](SnowColumn& s) {
         for (int i = 1; i <= s.c.n; i += 3) s.c.por(i) = 0.0;
         for (int i = 2; i <= s.c.n; i += 4) s.c.ss(i) = 1.0;
       }},
      {"compaction denser than water", true,
       [](SnowColumn& s) {
         for (int i = 1; i <= s.c.n; i += 2) s.c.compr(i) = -3.3e-3;
       }},
      {"soil at its bound water, frozen and thawed", true,
       [](SnowColumn& s) {
         for (int i = 1; i <= s.c.n; ++i)
           if (s.c.ltype(i) == 3) {
             s.c.bwo(i) = 60.0;
             s.c.td(i) = s.c.td13(i) = i % 2 == 0 ? 0.0 : s.c.td(i);
           }
       }},
      {"a soil type above the soil", true, [](SnowColumn& s) { s.c.ltype(s.c.n - 1) = 3; }},
      {"a not-a-number flux", true, [](SnowColumn& s) { s.c.udiv(s.c.n - 2) = nan; }},
      {"the top node emptied", true,
       [](SnowColumn& s) {
         // It passes on to the node below what it received, as much as that
         // node gives below: that node stays.
         s.c.udiv(s.c.n) = 0.03;
         s.c.udiv(s.c.n - 1) = -0.03;
       }},
      {"a node below the top emptied", false,
       [](SnowColumn& s) { s.c.udiv(s.c.n - 2) = s.c.bwo(s.c.n - 2) * s.c.dzo(s.c.n - 2) / 150.0; }},
      {"an emptied stack", false,
       [](SnowColumn& s) {
         for (int i = s.c.n - 3; i <= s.c.n - 1; ++i) s.c.udiv(i) = 0.1;
       }},
      {"a snow node drained at the shortest step", false,
       [](SnowColumn& s) {
         s.st.dt = 10.0;
         const int i = s.c.n - 2;
         s.c.udiv(i) = 1e-3;
         s.c.dlf(i) = 0.0;
         s.c.to(i) = 2.0;
         s.c.td(i) = 271.15;
       }},
      {"a negative depression", false, [](SnowColumn& s) { s.c.td(s.c.n - 3) = -1e-9; }},
  };
  for (const Case& k : cases) {
    // Below the top: no node, a vector of four and less, two and a tail.
    for (int snow = 3; snow <= 12; ++snow) {
      for (int soil : {1, 2, 5}) {
        SCOPED_TRACE(testing::Message() << k.what << ", " << soil << " soil, " << snow << " snow");
        SnowColumn s = column(soil, snow);
        k.set(s);
        SnowColumn probe = s;
        if (std::string(k.what) != "the top node emptied") {
          RunConfig cfg;
          cfg.dtmin = 10.0;
          EXPECT_EQ(balance_below_top(probe.c, probe.lt, probe.st.dt, probe.st.dt <= cfg.dtmin,
                                      probe.pc.lf),
                    k.vectors);
        }
        expect_same(run(s, Isa::generic), run(s, Isa::avx2));
      }
    }
  }
}

TEST(NodeBalance, ShortColumnsBalanceTheTopNodeAlone) {
  // One or two nodes: at most one below the top.
  if (!vectors_here()) GTEST_SKIP() << "no vector kernels on this processor";
  for (int snow : {0, 1}) {
    SCOPED_TRACE(snow);
    SnowColumn s = column(1, snow);
    expect_same(run(s, Isa::generic), run(s, Isa::avx2));
  }
}

}  // namespace
}  // namespace talvern
