// Tests of the outflow table written for the lowest wet stretch.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "column/state.h"
#include "report/outfiltrate.h"

using namespace talvern;

namespace {

const std::string kHeader =
    "day hour dtsum  rainrate node    sso       ss         u        bw        fl      ak"
    "        d\n\n";
// Node 4: ak = 421290000*(1e-3)^2*exp(-0.0078*245) = 62.32; node 3:
// ak = 421290000*(2e-3)^2*exp(-0.0078*294.5) = 169.44. A negative value in
// E9.3 drops the leading zero to fit.
const std::string kNode4 =
    " 45 13  1800.0 -.278E-03   4 0.500E-01 0.600E-01 -.150E-02 0.250E+03   0.020 "
    "0.623E+02 0.100E-02\n\n";
const std::string kNode3 =
    " 45 13  1800.0 -.278E-03   3 0.100E+00 0.950E-01 -.250E-01 0.310E+03   0.050 "
    "0.169E+03 0.200E-02\n\n";

class WaterOutflowTableTest : public testing::Test {
 protected:
  std::unique_ptr<Column> c = std::make_unique<Column>();
  LayerTypes lt;
  FlowSegs fs;
  std::ostringstream out;

  void SetUp() override {
    c->nsoil = 2;
    c->n = 6;
    lt.ln = 1;
    lt.rhodry(1) = 0.0;
    for (int i = 3; i <= 6; ++i) c->ltype(i) = 1;
    // two stretches: the surface node alone above nodes 4..3
    fs.nseg = 2;
    fs.nlim[1] = {0, 6, 6};
    fs.nlim[2] = {0, 4, 3};
    c->u(7) = -2.7778e-4;  // 1 mm/h of rain
    c->sso(6) = 0.3;
    c->ss(6) = 0.3;
    c->sso(4) = 0.05, c->ss(4) = 0.06, c->u(4) = -1.5e-3, c->bw(4) = 250.0, c->fl(4) = 0.02;
    c->d(4) = 1e-3, c->bi(4) = 245.0;
    c->sso(3) = 0.1, c->ss(3) = 0.095, c->u(3) = -2.5e-2, c->bw(3) = 310.0, c->fl(3) = 0.05;
    c->d(3) = 2e-3, c->bi(3) = 294.5;
  }
};

TEST_F(WaterOutflowTableTest, HeaderOncePerPeriodThenLowestStretch) {
  int ifout = 1;  // a new met record was read
  outfiltrate(out, ifout, fs, *c, lt, 13, 1800.0, fs.nseg, 45);
  EXPECT_EQ(out.str(), kHeader + kNode4 + kNode3);
  EXPECT_EQ(ifout, 0);

  // a later pass of the same period: lines only
  out.str("");
  outfiltrate(out, ifout, fs, *c, lt, 13, 1800.0, fs.nseg, 45);
  EXPECT_EQ(out.str(), kNode4 + kNode3);
  EXPECT_EQ(ifout, 0);
}

TEST_F(WaterOutflowTableTest, NoStretchWritesNothing) {
  int ifout = 1;
  fs.nseg = 0;
  outfiltrate(out, ifout, fs, *c, lt, 13, 1800.0, 0, 45);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(ifout, 1);  // the header stays due for the first line of the period
}

TEST_F(WaterOutflowTableTest, DryRainColumnAndSingleNodeStretch) {
  int ifout = 0;
  c->u(7) = 0.0;
  fs.nlim[2] = {0, 3, 3};
  outfiltrate(out, ifout, fs, *c, lt, 0, 0.0, 2, 7);
  EXPECT_EQ(out.str(),
            "  7  0     0.0 0.000E+00   3 0.100E+00 0.950E-01 -.250E-01 0.310E+03   0.050 "
            "0.169E+03 0.200E-02\n\n");
}

}  // namespace
