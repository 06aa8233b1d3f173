#include "vegetation/ranges.h"

namespace teval::vegetation {

std::vector<const RangeTable*> RangeTables() {
    return {&EvapotranspirationTable(), &InterceptionTable(), &LakeModelTable(), &IrrigationTable()};
}

}  // namespace teval::vegetation
