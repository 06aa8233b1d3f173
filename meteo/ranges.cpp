#include "meteo/ranges.h"

namespace teval::meteo {

std::vector<const RangeTable*> RangeTables() {
    return {&MeteoInputRange(), &StationHeadRange(), &SuperpositionRange(), &PrecipitationCorrectionRange(),
            &RadiationCorrectionRange()};
}

}  // namespace teval::meteo
