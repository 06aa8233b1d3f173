/*
 * Gathers the addresses of five range tables into one list, without copying the tables themselves.
 */
#include "vegetation/ranges.h"

#include "vegetation/irrigate.h"

namespace teval::vegetation {

std::vector<const RangeTable*> RangeTables() {
    return {&EvapotranspirationTable(), &InterceptionTable(), &LakeModelTable(), &IrrigationTable(),
            &teval::irrigation::StepStateRange()};
}

}  // namespace teval::vegetation
