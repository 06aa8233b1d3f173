/*
 * Hands callers a new, empty vector of range-table pointers, by value.
 */
#include "unsatzone/ranges.h"

namespace teval::unsatzone {

std::vector<const RangeTable*> RangeTables() { return {}; }

}  // namespace teval::unsatzone
