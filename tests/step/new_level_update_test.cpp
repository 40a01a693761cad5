// The new level after the heat solve: melt flags at the limits of the melt
// zone, the specific heat of ice, the net liquid outflow, the thin flags
// around a melted-away node; and the vector kernels against the plain loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "step/new_level_update.h"
#include "tests/support/column.h"

namespace talvern {
namespace {

using test::SnowColumn;

TEST(NewLevelUpdate, MeltFlagsSpecificHeatOutflowAndThinFlags) {
  // Two clay nodes (melt zone 272.15..273.15 K) under three snow nodes
  // (273.05..273.15 K).
  SnowColumn s;
  s.add_soil(272.15, 300.0, 0.1);
  s.add_soil(270.0, 300.0, 0.1);
  s.add_snow(263.15, 200.0, 0.02);
  s.add_snow(273.2, 200.0, 0.02);
  s.add_snow(273.1, 200.0, 0.02);
  s.lt.tthaw(1) = 273.15;
  s.lt.tfrz(1) = 272.15;
  Column& c = s.c;
  c.t(1) = 272.15;  // at the lower limit: in the zone
  c.t(4) = 273.2;   // snow above melting with no pond: melts away
  c.fl(3) = 0.25;
  c.dzo(3) = 0.03;
  c.flo(1) = -1.0;  // the soil's is left alone
  // Faces: the soil's flows do not count; those of node 3 differ by 0.25 at
  // the old and 0.75 kg/m^2/s at the new level.
  const double uo[] = {0.0, -3.0, -2.0, -0.5, -0.25, 0.0, 0.0};
  const double u[] = {0.0, -1.0, -7.0, -1.0, -0.25, 0.0, 0.0};
  for (int i = 1; i <= 6; ++i) {
    c.uo(i) = uo[i];
    c.u(i) = u[i];
  }
  for (Isa isa : {Isa::generic, Isa::avx2, Isa::avx512}) {
    if (!isa_available(isa)) continue;
    SCOPED_TRACE(isa_name(isa));
    auto k = std::make_unique<Column>(c);
    new_level_update(*k, s.lt, true, isa);
    EXPECT_EQ(k->melt(1), 1);
    EXPECT_EQ(k->melt(2), 0);
    EXPECT_EQ(k->melt(3), 0);
    EXPECT_EQ(k->melt(4), 1);  // set to 273.15, the upper limit
    EXPECT_EQ(k->melt(5), 0);  // in the zone, but a thin top has none
    EXPECT_NEAR(k->ci(3), 2039.27, 1e-3);  // 7.8 * 263.15 - 13.3
    EXPECT_EQ(k->udiv(1), 0.0);
    EXPECT_EQ(k->udiv(2), 0.0);
    EXPECT_EQ(k->udiv(3), 0.5);
    EXPECT_EQ(k->udiv(4), 0.25);
    EXPECT_EQ(k->idel(4), 1);
    EXPECT_EQ(k->t(4), tfreeze_d);
    EXPECT_EQ(k->ithin(2) + k->ithin(3) + k->ithin(4) + k->ithin(5), 2);
    EXPECT_EQ(k->ithin(3), 1);
    EXPECT_EQ(k->ithin(4), 1);
    EXPECT_EQ(k->flo(1), -1.0);
    EXPECT_EQ(k->flo(3), 0.25);
    EXPECT_EQ(k->dzcmp(3), 0.03);
  }
}

// Whether two arrays hold the same bits over their whole length (nodes past
// the top included: nothing may be written there); any NaN matches any NaN.
template <class T>
::testing::AssertionResult same_bits(const char* name, const NodeArr<T>& a, const NodeArr<T>& b) {
  for (std::size_t i = 0; i < a.v.size(); ++i) {
    const T x = a.v[i], y = b.v[i];
    if (std::memcmp(&x, &y, sizeof x) == 0) continue;
    if constexpr (std::is_floating_point_v<T>)
      if (std::isnan(x) && std::isnan(y)) continue;
    return ::testing::AssertionFailure() << name << " of node " << i << ": " << x << " vs " << y;
  }
  return ::testing::AssertionSuccess();
}

// Soil runs of two types and a snow run, each of every length from 0 to two
// vectors and one node, temperatures on and around the limits of the melt
// zones (and NaN): each kernel writes what the plain loops write, and only
// that.
TEST(NewLevelUpdate, EveryInstructionSetGivesTheGenericBits) {
  LayerTypes lt;
  lt.lcode(1) = 2;
  lt.afree(1) = 10.0;
  lt.vsolid(1) = 0.5;
  lt.rhodry(1) = 1300.0;
  lt.tthaw(1) = 273.15;
  lt.tfrz(1) = 272.15;
  lt.lcode(2) = 3;
  lt.afree(2) = 5.0;
  lt.vsolid(2) = 0.45;
  lt.rhodry(2) = 1500.0;
  lt.tthaw(2) = 273.15;
  lt.tfrz(2) = 271.0;
  lt.lcode(3) = 1;
  lt.afree(3) = 100.0;
  lt.tthaw(3) = 273.15;
  lt.tfrz(3) = 273.05;
  const double temps[] = {273.05, 273.15, 272.15, 271.0, 270.0, 273.1, 273.3,
                          std::nextafter(273.05, 0.0), std::numeric_limits<double>::quiet_NaN()};
  for (int len = 0; len <= 17; ++len) {
    SCOPED_TRACE(testing::Message() << "runs of " << len);
    auto c = std::make_unique<Column>();
    c->n = 3 * len;
    c->nsoil = 2 * len;
    for (int i = 1; i <= nd + 1; ++i) {
      c->ltype(i) = i <= len ? 1 : i <= 2 * len ? 2 : 3;
      c->t(i) = temps[i % 9];
      c->bw(i) = 100.0 + 7.0 * (i % 5);
      c->bl(i) = 0.1 * c->bw(i);
      c->dz(i) = c->dzo(i) = 0.01 + 0.001 * (i % 4);
      c->mass(i) = c->bw(i) * c->dz(i);
      c->ss(i) = 0.2;
      c->por(i) = 0.5;
      c->ssr(i) = 0.04;
      c->fl(i) = 0.01 * i;
      c->ipond(i) = i % 4 == 0;
      c->uo(i) = std::sin(0.1 * i);
      c->u(i) = std::cos(0.3 * i);
      c->ci(i) = c->udiv(i) = c->flo(i) = c->dzcmp(i) = -5.0;
      c->melt(i) = c->ithin(i) = 7;
      c->idel(i) = len % 3 == 0 && i % 13 == 0;  // flagged before
    }
    auto generic = std::make_unique<Column>(*c);
    new_level_update(*generic, lt, len % 2 == 1, Isa::generic);
    for (Isa isa : {Isa::avx2, Isa::avx512}) {
      if (!isa_available(isa)) continue;
      SCOPED_TRACE(isa_name(isa));
      auto k = std::make_unique<Column>(*c);
      new_level_update(*k, lt, len % 2 == 1, isa);
      EXPECT_TRUE(same_bits("ci", k->ci, generic->ci));
      EXPECT_TRUE(same_bits("udiv", k->udiv, generic->udiv));
      EXPECT_TRUE(same_bits("flo", k->flo, generic->flo));
      EXPECT_TRUE(same_bits("dzcmp", k->dzcmp, generic->dzcmp));
      EXPECT_TRUE(same_bits("melt", k->melt, generic->melt));
      EXPECT_TRUE(same_bits("ithin", k->ithin, generic->ithin));
      EXPECT_TRUE(same_bits("t", k->t, generic->t));
      EXPECT_TRUE(same_bits("bw", k->bw, generic->bw));
      EXPECT_TRUE(same_bits("ss", k->ss, generic->ss));
    }
  }
}

}  // namespace
}  // namespace talvern
