#include "setup/ranges.h"

namespace teval::setup {

std::vector<const RangeTable*> RangeTables() {
    return {&OutputIntervalRange(),     &OutputListRange(),         &CoordinatesRange(),
            &MeteoDataCountRange(),     &ModelTimeRange(),          &StandardGridsRange(),
            &VariableGridsRange(),      &TransitionDistanceRange(), &SubstepsRange(),
            &SpinUpRange(),             &SubstanceTransportRange(), &ExternalCouplingRange()};
}



}  // namespace teval::setup
