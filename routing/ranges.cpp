#include "routing/ranges.h"

namespace teval::routing {

std::vector<const RangeTable*> RangeTables() { return {}; }

}  // namespace teval::routing
