/*
 * Hands out pointers to four range tables kept elsewhere, so only the list itself is new.
 */
#include "submodel/ranges.h"

#include "setup/ranges.h"
#include "submodel/specialoutputentity.h"
#include "submodel/stateblock.h"

namespace teval::submodel {

std::vector<const RangeTable*> RangeTables() {
    return {&setup::SubModelSectionRange(), &SpecialOutputRangeTable(), &StateDateRange(), &LanduseDayRange()};
}

}  // namespace teval::submodel
