#include "topmodel/ranges.h"

namespace teval::topmodel {

std::vector<const RangeTable*> RangeTables() { return {}; }

}  // namespace teval::topmodel
