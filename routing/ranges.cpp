/*
 * Gathers the range declarations of the routing layer into one list of pointers and forwards the
 * data assimilation table from its own namespace.
 */
#include "routing/ranges.h"

#include "routing/dataassimentity.h"
#include "routing/routingranges.h"

namespace teval::routing {

const RangeTable& DataAssimilationRangeTable() { return teval::dataassim::DataAssimilationRange(); }

std::vector<const RangeTable*> RangeTables() {
    return {&RoutingModelRange(),    &ReservoirRuleRange(),         &AbstractionRuleRange(),
            &LakeModelRoutingRange(), &DataAssimilationRangeTable(), &RoutingStateRange()};
}

}  // namespace teval::routing
