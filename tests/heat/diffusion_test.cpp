#include "heat/diffusion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "tests/support/column.h"

using namespace talvern;

namespace {

class HeatDiffusion : public ::testing::Test {
 protected:
  void SetUp() override {
    test::soil_and_snow_types(lt, pc);
    lsrv = pc.ls / pc.rw;
    lvrv = pc.lv / pc.rw;
    cvice = std::exp(lsrv / 273.1499938964844) * (100.0 * pc.e0) / pc.rw;
    cvwat = std::exp(lvrv / 273.1499938964844) * (100.0 * pc.e0) / pc.rw;
    sf.eao = sf.eso = 3.0;  // no exchange with the air unless a case sets it
    sf.hlat = sf.hlato = 2.0;
  }
  // One soil node under snow nodes 2..n at the given temperatures, dry.
  void column(std::initializer_list<double> temps) {
    c.n = 1 + static_cast<int>(temps.size());
    c.nsoil = 1;
    test::set_node(c, lt, 1, 1, 274.0, 300.0, 0.2, 1.0);
    int i = 2;
    for (double T : temps) {
      test::set_node(c, lt, i, 2, T, 250.0, 0.04 + 0.01 * i, 0.2);
      ++i;
    }
    for (int j = 1; j <= c.n; ++j) {
      c.vflux(j) = -9.0;  // sentinels
      c.vdiv(j) = -9.0;
    }
  }
  void run() {
    RunConfig cfg;
    cfg.bp = bp;
    lt.cvice = cvice;
    lt.lsrv = lsrv;
    lt.cvwat = cvwat;
    lt.lvrv = lvrv;
    diffusion(c, lt, pc, cfg, sf);
  }
  PhysConst pc;
  LayerTypes lt;
  Column c;
  SfcFlux sf;
  double bp = 800.0, lsrv = 0, lvrv = 0, cvice = 0, cvwat = 0;
};

TEST_F(HeatDiffusion, VapourMovesFromWarmToColdAndIsConserved) {
  // Warm ground, cold surface: vapour climbs. The warm base loses, the cold
  // top gains, and with no exchange at the surface the snow's total vapour
  // is conserved.
  column({271.0, 268.0, 265.0, 261.0});
  run();
  EXPECT_GT(c.vdiv(2), 0.0);
  EXPECT_LT(c.vdiv(5), 0.0);
  double sum = 0.0;
  for (int i = 2; i <= 5; ++i) sum += c.vdiv(i);
  EXPECT_NEAR(sum, 0.0, 1e-12 * std::abs(c.vdiv(2)));
  EXPECT_EQ(c.vdiv(1), -9.0);  // soil below the surface is left alone
  EXPECT_EQ(c.dvap(1), 0.0);

  // dvap / De is the slope of the saturation vapour density over ice,
  // cvice*exp(-lsrv/T)/T, checked by central difference; vstor is the
  // air-filled pore fraction times that slope.
  for (int i = 2; i <= 5; ++i) {
    const double T = c.to(i);
    auto rho = [&](double x) { return cvice * std::exp(-lsrv / x) / x; };
    const double slope = (rho(T + 1e-4) - rho(T - 1e-4)) / 2e-4;
    const double De = (1000.0 / bp) * pc.dv0 * std::pow(T / 273.16, 6);
    EXPECT_NEAR(c.dvap(i), De * slope, 1e-6 * De * slope) << i;
    EXPECT_NEAR(c.vstor(i), (c.epor(i) - c.vliq(i)) * slope, 1e-6 * slope) << i;
  }
  // Face between nodes 2 and 3: harmonic conductance over the centres'
  // distance, 1/(dz2/(2*D2) + dz3/(2*D3)), times the temperature difference.
  const double q23 = (c.to(3) - c.to(2)) / (c.dzo(2) / (2 * c.dvap(2)) + c.dzo(3) / (2 * c.dvap(3)));
  EXPECT_NEAR(c.vdiv(2), -q23, 1e-12 * std::abs(q23));
  EXPECT_NEAR(c.vflux(2), std::abs(q23) / 2, 1e-12 * std::abs(q23));
}

TEST_F(HeatDiffusion, EqualTemperaturesExchangeNothing) {
  column({266.0, 266.0, 266.0});
  run();
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(c.vdiv(i), 0.0) << i;
}

TEST_F(HeatDiffusion, SaturatedNodeBlocksBothFaces) {
  column({271.0, 268.0, 265.0, 261.0});
  c.ss(3) = 1.0;
  run();
  EXPECT_EQ(c.dvap(3), 0.0);
  EXPECT_EQ(c.vstor(3), 0.0);
  EXPECT_EQ(c.vdiv(2), 0.0);   // its only neighbour in the snow is blocked
  EXPECT_EQ(c.vflux(2), -9.0); // no flux through its upper face: kept
  EXPECT_EQ(c.vdiv(3), 0.0);
  EXPECT_EQ(c.vflux(3), -9.0);
  EXPECT_EQ(c.vdiv(4), -c.vdiv(5));  // the pair above still exchanges
}

struct SurfaceCase {
  const char* name;
  bool snow;
  double vliq, ttop, hlat;
  double L;  // latent heat expected, 0 for no exchange
};

TEST_F(HeatDiffusion, SurfaceExchangeUsesThePhaseOfTheSurface) {
  // Air wetter than the surface: vapour is deposited, vdiv(n) = -q with
  // q = (eao - eso*vfac)*hlato/L = (4 - 3)*2/L.
  const SurfaceCase cases[] = {
      {"snow, dry: sublimation", true, 0.01, 265.0, 2.0, 2838000.0},
      {"snow, wet: vaporisation", true, 0.03, 265.0, 2.0, 2504500.0},
      {"snow, vliq 0.02 is above the float threshold", true, 0.02, 265.0, 2.0, 2504500.0},
      {"bare soil, frozen", false, 0.01, 265.0, 2.0, 2838000.0},
      {"bare soil, warm", false, 0.01, 274.0, 2.0, 2504500.0},
      {"bare soil, exchange switched off", false, 0.01, 265.0, 0.0, 0.0},
  };
  for (const auto& k : cases) {
    c = Column{};
    if (k.snow) {
      column({266.0, 266.0});
    } else {
      c.n = c.nsoil = 2;
      test::set_node(c, lt, 1, 1, 274.0, 300.0, 0.2, 1.0);
      test::set_node(c, lt, 2, 1, 270.0, 300.0, 0.1, 1.0);
    }
    c.vliq(c.n) = k.vliq;
    c.t(c.n) = k.ttop;
    sf.eao = 4.0;
    sf.eso = 3.0;
    sf.hlat = k.hlat;
    sf.hlato = 2.0;
    run();
    const double expected = k.L > 0 ? -(4.0 - 3.0) * 2.0 / k.L : 0.0;
    EXPECT_DOUBLE_EQ(c.vdiv(c.n), expected) << k.name;
    if (k.snow) {
      EXPECT_DOUBLE_EQ(c.vflux(c.n), std::abs(expected) / 2) << k.name;
    }
  }
}

TEST_F(HeatDiffusion, SnowDirectlyOnColumnBottom) {
  // No soil nodes at all: the lowest snow node has no neighbour below.
  c.n = 2;
  c.nsoil = 0;
  test::set_node(c, lt, 1, 2, 268.0, 250.0, 0.05, 0.2);
  test::set_node(c, lt, 2, 2, 264.0, 250.0, 0.05, 0.2);
  run();
  EXPECT_GT(c.vdiv(1), 0.0);
  EXPECT_DOUBLE_EQ(c.vdiv(1), -c.vdiv(2));
}

}  // namespace

// Every width of the node kernels against the plain loops, bit for bit: soil
// under snow stretches of every length up to two vectors and one node, with
// dry, wet and borderline-wet nodes, saturated ones, solid ones and a soil
// type inside the stretch (its faces carry nothing), equal neighbours (zero
// flux) and a non-finite temperature.
TEST_F(HeatDiffusion, EveryWidthGivesThePlainLoopsBits) {
  const Isa widths[] = {Isa::avx2, Isa::avx512};
  std::uint64_t seed = 12345;
  auto uniform = [&seed] {  // in [0, 1)
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) * 0x1p-53;
  };
  lt.cvice = cvice;
  lt.lsrv = lsrv;
  lt.cvwat = cvwat;
  lt.lvrv = lvrv;
  RunConfig cfg;
  cfg.bp = bp;
  sf.eao = 4.0;
  int faces = 0, blocked = 0, wet = 0;
  for (int nsoil : {0, 1, 3}) {
    for (int snow = 0; snow <= 17; ++snow) {
      if (nsoil + snow == 0) continue;
      auto plain = std::make_unique<Column>();
      Column& p = *plain;
      p.nsoil = nsoil;
      p.n = nsoil + snow;
      for (int i = 1; i <= p.n + 1; ++i) {
        const int kind = (i * 7 + snow) % 9;
        p.ltype(i) = i <= nsoil || kind == 8 ? 1 : 2;
        p.to(i) = kind == 7 && i > 1 ? p.to(i - 1) : 255.0 + 18.0 * uniform();
        // 0.02 in single precision is not above the wet limit
        p.vliq(i) = kind == 1 ? 0.03 : kind == 2 ? 0.019999999552965164 : 0.01 * uniform();
        p.ss(i) = kind == 3 ? 1.0 : uniform() - 0.1;
        p.por(i) = kind == 4 ? 0.0 : 0.3 + 0.6 * uniform();
        p.epor(i) = p.por(i) - 0.01 * uniform();
        p.dzo(i) = 0.005 + 0.05 * uniform();
        p.vflux(i) = p.vdiv(i) = p.dvap(i) = p.vstor(i) = -9.0;
      }
      if (snow >= 5) p.to(nsoil + 5) = std::numeric_limits<double>::quiet_NaN();
      const auto start = std::make_unique<Column>(p);
      diffusion(p, lt, pc, cfg, sf, Isa::generic);
      for (int i = nsoil + 1; i < p.n; ++i) {
        const bool face = p.dvap(i) > 0.0 && p.dvap(i + 1) > 0.0;
        faces += face;
        blocked += !face;
        wet += p.dvap(i) > 0.0 && p.vliq(i) > 0.02;
      }
      for (Isa w : widths) {
        if (!isa_available(w)) continue;
        auto c = std::make_unique<Column>(*start);
        diffusion(*c, lt, pc, cfg, sf, w);
        for (int i = 1; i <= p.n + 1; ++i) {
          for (auto f : {&Column::dvap, &Column::vstor, &Column::vdiv, &Column::vflux}) {
            const double a = ((*c).*f)(i), b = (p.*f)(i);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0)
                << isa_name(w) << ", nsoil " << nsoil << ", " << snow
                << " snow nodes, node " << i << ": " << a << " vs " << b;
          }
        }
      }
    }
  }
  EXPECT_GT(faces, 0);  // the table reaches both kinds of face and wet snow
  EXPECT_GT(blocked, 0);
  EXPECT_GT(wet, 0);
}
