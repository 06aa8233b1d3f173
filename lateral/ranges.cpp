/*
 * Supplies an empty list, so a loop over it visits no table.
 */
#include "lateral/ranges.h"

namespace teval::lateral {

std::vector<const RangeTable*> RangeTables() { return {}; }

}  // namespace teval::lateral
