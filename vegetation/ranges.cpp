#include "vegetation/ranges.h"

namespace teval::vegetation {

std::vector<const RangeTable*> RangeTables() { return {}; }

}  // namespace teval::vegetation
