#include "unsatzone/ranges.h"

#include "unsatzone/lake_ranges.h"

namespace teval::unsatzone {

std::vector<const RangeTable*> RangeTables() {
    return {&UnsatzonModelTable(),    &HeatTransferTable(),          &UnsatzonTuningTable(), &PermafrostTable(),
            &LayeredSnowModelTable(), &LayeredSnowPropertiesTable(), &LakeModelRange(),      &StorageBlockTable()};
}

}  // namespace teval::unsatzone
