/*
 * Gives RangeTables its body, which returns an empty list.
 */
#include "meteo/ranges.h"

namespace teval::meteo {

std::vector<const RangeTable*> RangeTables() { return {}; }

}  // namespace teval::meteo
