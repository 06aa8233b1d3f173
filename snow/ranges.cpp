/*
 * Hands out the addresses of four range tables in fixed order.
 */
#include "snow/ranges.h"

namespace teval::snow {

std::vector<const RangeTable*> RangeTables() {
    return {&SnowModelTable(), &IceFirnTable(), &PermafrostTable(), &SnowStateTable()};
}

}  // namespace teval::snow
