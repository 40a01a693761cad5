/*
 * Copies and clears whole node slots by looping over two tables of member pointers, one for double
 * and one for int fields, with the label handled apart. A compile-time size check ties the tables
 * to Column. Node counts are not touched here, so callers such as subdivide adjust c.n and the
 * layer's count themselves.
 */
#include "structure/nodeslot.h"

#include <cstddef>

namespace talvern {

namespace {

using DField = NodeArr<double> Column::*;
using IField = NodeArr<int> Column::*;

constexpr DField dfields[] = {
    &Column::dz,    &Column::dzo,   &Column::z,     &Column::t,     &Column::to,
    &Column::td,    &Column::td13,  &Column::ci,    &Column::ct,    &Column::thk,
    &Column::akn,   &Column::acv,   &Column::cdt,   &Column::bb,    &Column::bbo,
    &Column::hliq,  &Column::hliqo, &Column::hflow, &Column::dbldt, &Column::tfac,
    &Column::toff,  &Column::bw,    &Column::bwo,   &Column::bl,    &Column::blo,
    &Column::bi,    &Column::bt,    &Column::mass,  &Column::fl,    &Column::flo,
    &Column::dlf,   &Column::ss,    &Column::sso,   &Column::ssr,   &Column::por,
    &Column::epor,  &Column::vice,  &Column::vliq,  &Column::u,     &Column::uo,
    &Column::udiv,  &Column::vdiv,  &Column::vflux, &Column::dvap,  &Column::vstor,
    &Column::dmdt,  &Column::dzdt,  &Column::compr, &Column::sabs,  &Column::sabso,
    &Column::strans, &Column::d,    &Column::do_,   &Column::dest,  &Column::bdm,
    &Column::dzcmp,
};

constexpr IField ifields[] = {
    &Column::ltype, &Column::melt, &Column::ipond, &Column::idel, &Column::ithin, &Column::ithino,
};

constexpr std::size_t nd_fields = sizeof(dfields) / sizeof(dfields[0]);
constexpr std::size_t ni_fields = sizeof(ifields) / sizeof(ifields[0]);

// A field added to Column must be added to the lists above, or merged and
// split nodes would leave it behind.
static_assert(sizeof(Column) == 4 * sizeof(int) + 2 * sizeof(double) +
                                    nd_fields * sizeof(NodeArr<double>) +
                                    ni_fields * sizeof(NodeArr<int>) +
                                    sizeof(NodeArr<std::string>),
              "copynode/clearnode do not cover every per-node field of Column");

}  // namespace

// The target slot is overwritten, so an upward shift must start at the top: subdivide moves n to n
// + 1 before it copies k0 to k0 + 1.
void copynode(Column& c, int from, int to) {
  for (DField f : dfields) (c.*f)(to) = (c.*f)(from);
  for (IField f : ifields) (c.*f)(to) = (c.*f)(from);
  c.layername(to) = c.layername(from);
}

// The flux at the node's lower face is zeroed too, which is why newsnow saves uo(n) first and
// restores it afterwards.
void clearnode(Column& c, int i) {
  for (DField f : dfields) (c.*f)(i) = 0.0;
  for (IField f : ifields) (c.*f)(i) = 0;
  c.layername(i).clear();
}

// Saturation is not included: subdivide sets sso from ss itself. It calls this after density,
// which may still change the old-level thickness and water.
void equal_levels(Column& c, int i) {
  c.t(i) = c.to(i);
  c.bw(i) = c.bwo(i);
  c.bl(i) = c.blo(i);
  c.dz(i) = c.dzo(i);
  c.d(i) = c.do_(i);
  c.bb(i) = c.bbo(i);
  c.sabs(i) = c.sabso(i);
}

}  // namespace talvern
