/*
 * Collects the layer's range tables by address, so the tables must outlive the returned list.
 */
#include "topmodel/ranges.h"

namespace teval::topmodel {

std::vector<const RangeTable*> RangeTables() {
    return {&SoilModelRangeTable(), &SubbasinTableRangeTable(), &InfiltrationRangeTable(), &SoilLakeRangeTable(),
            &SoilStateBlockRangeTable()};
}

}  // namespace teval::topmodel
