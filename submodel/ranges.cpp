#include "submodel/ranges.h"

namespace teval::submodel {

std::vector<const RangeTable*> RangeTables() { return {}; }

}  // namespace teval::submodel
