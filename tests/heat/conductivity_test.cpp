#include "heat/conductivity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "heat/thrk.h"
#include "numerics/isa.h"
#include "tests/support/column.h"

using namespace talvern;

namespace {

class HeatConductivity : public ::testing::Test {
 protected:
  void SetUp() override { test::soil_and_snow_types(lt, pc); }
  void TearDown() override { use_kernel_isa(saved); }
  Isa saved = kernel_isa();
  PhysConst pc;
  LayerTypes lt;
  StepCtl st;
};

TEST_F(HeatConductivity, SnowFromDensityAndVapourSoilOnlyWhenItChanged) {
  Column c;
  c.n = 4;
  c.nsoil = 2;
  test::set_node(c, lt, 1, 1, 278.0, 300.0, 0.1, 0.7);  // thawed, water unchanged
  test::set_node(c, lt, 2, 1, 278.0, 300.0, 0.1, 0.7);  // thawed, water changed
  c.bwo(2) = 290.0;
  test::set_node(c, lt, 3, 2, 263.15, 300.0, 0.05, 0.0);
  test::set_node(c, lt, 4, 2, 263.15, 300.0, 0.05, 0.0);
  c.vliq(3) = 0.0;   // dry: the vapour carries the latent heat of sublimation
  c.vliq(4) = 0.05;  // wet: that of vaporisation
  c.dvap(3) = c.dvap(4) = 1e-8;
  st.iper = 2;
  conductivity(c, lt, pc, st);
  // 0.023 + 2.267*(7.75e-5*300 + 1.105e-6*300^2) = 0.3011609, plus L*dvap.
  EXPECT_NEAR(c.thk(3), 0.3011609 + 2838000.0e-8, 1e-12);
  EXPECT_NEAR(c.thk(4), 0.3011609 + 2504500.0e-8, 1e-12);
  EXPECT_EQ(c.thk(1), 0.7);
  EXPECT_EQ(c.thk(2), thrk(c.to(2), c.vice(2), c.vliq(2), lt.kspow(1), lt.itext(1), lt.kdry(1),
                           lt.ksatu(1), c.por(2), c.fl(2)));
  // In the first period every soil node is worked out.
  st.iper = 1;
  c.thk(1) = 0.7;
  conductivity(c, lt, pc, st);
  EXPECT_EQ(c.thk(1), c.thk(2));
}

TEST_F(HeatConductivity, VectorSweepsGiveTheNodeCodesBits) {
  // Snow runs of every length from none to beyond two vectors, wet and dry
  // nodes in every lane position, below them soil runs of a few nodes.
  auto bits = [](double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  int compared = 0;
  for (Isa isa : {Isa::avx2, Isa::avx512}) {
    if (!isa_available(isa)) continue;
    for (int nsoil = 0; nsoil <= 3; ++nsoil) {
      for (int nsnow = 0; nsnow <= 17; ++nsnow) {
        if (nsoil + nsnow == 0) continue;
        Column c;
        c.n = nsoil + nsnow;
        c.nsoil = nsoil;
        for (int i = 1; i <= c.n; ++i) {
          const bool soil = i <= nsoil;
          test::set_node(c, lt, i, soil ? 1 : 2, soil ? 276.0 : 268.0 + 0.3 * i,
                         80.0 + 37.0 * ((i * 5 + nsnow) % 11), 0.02, -1.0);
          c.vliq(i) = (i + nsnow) % 3 == 0 ? 0.03 : 0.001 * (i % 4);
          c.dvap(i) = 1e-9 * (i % 6);
        }
        Column scalar = c;
        ASSERT_TRUE(use_kernel_isa(Isa::generic));
        conductivity(scalar, lt, pc, st);
        ASSERT_TRUE(use_kernel_isa(isa));
        conductivity(c, lt, pc, st);
        for (int i = 1; i <= c.n + 1; ++i)
          ASSERT_EQ(bits(c.thk(i)), bits(scalar.thk(i)))
              << "isa " << static_cast<int>(isa) << " soil " << nsoil << " snow " << nsnow
              << " node " << i;
        ++compared;
      }
    }
  }
  if (compared == 0) GTEST_SKIP() << "no vector instruction set on this processor";
}

}  // namespace
