/*
 * Supplies the list of declaration tables, which is empty here.
 */
#include "tables/ranges.h"

namespace teval::tables {

std::vector<const RangeTable*> RangeTables() { return {}; }

}  // namespace teval::tables
