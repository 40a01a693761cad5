// Layer types of one kind as the bits of a word, for vector code that tests
// the type of eight nodes with one shift instead of a table look-up.
#pragma once

#include "column/state.h"

namespace talvern {

// Bit k set for every slot k (0..nlt) of the layer-type table whose material
// code satisfies `is`.
template <class Pred>
unsigned type_bits(const LayerTypes& lt, Pred is) {
  unsigned bits = 0;
  for (int k = 0; k <= nlt; ++k)
    if (is(lt.lcode.v[static_cast<std::size_t>(k)])) bits |= 1u << k;
  return bits;
}

}  // namespace talvern
