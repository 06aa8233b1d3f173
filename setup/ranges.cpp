#include "setup/ranges.h"

namespace teval::setup {

std::vector<const RangeTable*> RangeTables() {
    return {&OutputIntervalRange(),     &OutputListRange(),         &CoordinatesRange(),
            &MeteoDataCountRange(),     &ModelTimeRange(),          &StandardGridsRange(),
            &VariableGridsRange(),      &TransitionDistanceRange(), &SubstepsRange(),
            &SpinUpRange(),             &SubstanceTransportRange(), &ExternalCouplingRange()};
}

Allowed GridWriteCodes() { return Closed(0, 9999); }

Allowed StatisticCodes() { return AtMost(6999); }

}  // namespace teval::setup
