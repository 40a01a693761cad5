#include "input/soilchart.h"

#include <cmath>

#include "input/ranges.h"
#include "textio/stop.h"

namespace talvern {

namespace {

struct SoilRow {
  const char* name;
  double rhosol, rhodry, cpsol, kdry;
  double itext;  // texture class, held as a real in the chart
  double plast, alb, em;
};

// Built-in soils by material code.
constexpr SoilRow clay{"   Clay   ", 2700.0, 1000.0, 800.0, 0.113, 2.0, 0.2, 0.4, 0.9};
constexpr SoilRow sand{"   Sand   ", 2700.0, 1600.0, 710.0, 0.184, 1.0, 0.05, 0.4, 0.9};

void check(bool ok, const std::string& field, const char* rule, int code, int line,
           const std::string& file) {
  if (!ok)
    stop("Bad input value for " + field + " of soil code " + std::to_string(code) + ": " +
         rule + " (line " + std::to_string(line) + " of " + file + ")");
}

}  // namespace

std::string label10(const std::string& s) {
  std::string r = s.substr(0, namelen);
  r.resize(namelen, ' ');
  return r;
}

void soilchart(int code, int k, LayerTypes& lt, FreeReader& in) {
  if (code != 2 && code != 3 && (code < 90 || code > 99))
    stop("Bad input value for lcode of layer type " + std::to_string(k) +
         ": 1, 2, 3 or 90 to 99 allowed");
  if (code < 90) {
    const SoilRow& r = code == 2 ? clay : sand;
    lt.rhosol(k) = r.rhosol;
    lt.rhodry(k) = r.rhodry;
    lt.cpsol(k) = r.cpsol;
    lt.kdry(k) = r.kdry;
    lt.itext(k) = static_cast<int>(r.itext);
    lt.plast(k) = r.plast;
    lt.alb(k) = r.alb;
    lt.em(k) = r.em;
    lt.soilname(k) = r.name;
    return;
  }

  // A name left out of the group keeps the label the code already has.
  std::string name(namelen, ' ');
  for (int j = 1; j < k; ++j)
    if (lt.lcode(j) == code) name = lt.soilname(j);
  if (!in.begin())
    stop("ERROR: End of " + in.file() + " found before the description of soil code " +
         std::to_string(code));
  in.get(name, "soil name");
  in.get(lt.rhosol(k), "rhosol");
  in.get(lt.rhodry(k), "rhodry");
  in.get(lt.cpsol(k), "cpsol");
  in.get(lt.kdry(k), "kdry");
  in.get(lt.itext(k), "itext");
  in.get(lt.plast(k), "plast");
  in.get(lt.alb(k), "alb");
  in.get(lt.em(k), "em");
  const int line = in.line();
  in.end();

  // Values that would later divide by zero, leave the soil without solids or
  // pores, make a freezing-curve coefficient negative or a heat capacity or
  // conductivity too small to be stable.
  const std::string& f = in.file();
  auto range = [&](double v, const char* field) {
    const AcceptedRange* r = accepted_range(field, Applies::Soil);
    check(r->contains(v), field, r->rule, code, line, f);
  };
  range(lt.rhosol(k), "rhosol");
  range(lt.rhodry(k), "rhodry");
  check(lt.rhodry(k) < lt.rhosol(k), "rhodry", accepted_range("rhodry", Applies::Soil)->rule, code,
        line, f);
  range(lt.cpsol(k), "cpsol");
  range(lt.kdry(k), "kdry");
  range(lt.plast(k), "plast");
  range(lt.alb(k), "alb");
  range(lt.em(k), "em");

  // The label belongs to the code: every layer type of this code prints it.
  const std::string label = label10(name);
  for (int j = 1; j < k; ++j)
    if (lt.lcode(j) == code) lt.soilname(j) = label;
  lt.soilname(k) = label;
}

}  // namespace talvern
