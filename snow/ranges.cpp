#include "snow/ranges.h"

namespace teval::snow {

std::vector<const RangeTable*> RangeTables() { return {}; }

}  // namespace teval::snow
