#include "submodel/ranges.h"

#include "setup/ranges.h"
#include "submodel/specialoutputentity.h"

namespace teval::submodel {

std::vector<const RangeTable*> RangeTables() { return {&setup::SubModelSectionRange(), &SpecialOutputRangeTable()}; }

}  // namespace teval::submodel
