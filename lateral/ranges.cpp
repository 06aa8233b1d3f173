#include "lateral/ranges.h"

namespace teval::lateral {

std::vector<const RangeTable*> RangeTables() {
    return {&GroundwaterFlowTable(), &GroundwaterTuningTable(), &SurfaceRoutingTable(), &SurfaceRoutingBlockTable(),
            &SiltingUpTable()};
}

}  // namespace teval::lateral
