/*
 * Bundles the limits of two lake settings in one table type and hands it out by const reference,
 * so that its readers check against the same limits and none can change them for the others.
 */
#pragma once
// The declared ranges of the lake values of "[lake_model]" that the soil model, the groundwater and
// surface routing read.
#include "framework/errors.h"
#include "framework/valuerange.h"

namespace teval::unsatzone {

struct LakeModelRanges : RangeTable {
    // A static constant, so the field initializer below can use it without depending on the order
    // of construction.
    static constexpr int kLakeSetUp = 215;
    LakeModelRanges()
        : RangeTable("[lake_model] in the soil model, groundwater and surface routing", errcode::ControlFile,
                     "The lines these sub-models read; the albedo and the roughness of open water are the "
                     "evapotranspiration's (part [lake_model]). An initialization method other than 1 or 2 ends "
                     "the set-up with the code of its first reader: 211 with the evapotranspiration on, else 215 "
                     "(the soil model reads it before the groundwater and surface routing).") {}
    ValueRange flowControl{*this, "flow control parameter", "",
                           OffAtZero(ControlFilePart("Lakes: `[lake_model]`")).Whole()};
    // Only 1 and 2 are accepted; a 3, for example, fails with kLakeSetUp instead of the table's
    // general control file code.
    ValueRange initMethod{*this,       "initialization method",
                          "",          Codes({1, 2}).Whole().See(ControlFilePart("Lakes: `[lake_model]`")),
                          AnyNumber(), kLakeSetUp};
};

const LakeModelRanges& LakeModelRange();

}  // namespace teval::unsatzone
