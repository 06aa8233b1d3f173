/*
 * Returns an empty list, so callers get no range tables here.
 */
#include "setup/ranges.h"

namespace teval::setup {

std::vector<const RangeTable*> RangeTables() { return {}; }

}  // namespace teval::setup
