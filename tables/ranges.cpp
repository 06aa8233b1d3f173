#include "tables/ranges.h"

#include "tables/tableranges.h"

namespace teval::tables {

namespace {
template <typename Ranges>
const Ranges& Declarations() {
    static const Ranges r;
    return r;
}
}  // namespace

const SoilTableRanges& SoilTableRange() { return Declarations<SoilTableRanges>(); }
const LanduseTableRanges& LanduseTableRange() { return Declarations<LanduseTableRanges>(); }
const MultilayerLanduseRanges& MultilayerLanduseRange() { return Declarations<MultilayerLanduseRanges>(); }
const IrrigationTableRanges& IrrigationTableRange() { return Declarations<IrrigationTableRanges>(); }

std::vector<const RangeTable*> RangeTables() {
    return {&MultilayerLanduseRange(), &LanduseTableRange(), &SoilTableRange(), &IrrigationTableRange()};
}

}  // namespace teval::tables
