#pragma once
// The declared ranges of "[permafrost]": the snow model reads the section, the soil model its reduced
// conductivity from its own copy of it.
#include "framework/errors.h"
#include "framework/valuerange.h"

namespace teval::snow {

struct PermafrostRanges : RangeTable {
    PermafrostRanges() : RangeTable("[permafrost]", errcode::ControlFile) {}
    ValueRange method{*this, "Permafrost-Method", "", Codes({1}).Whole(), AnyNumber(), 80};
    ValueRange minSnowAge{*this, "Min_Snow_Age_Refreeze", "days", AtLeast(0), Closed(0, 366)};
    ValueRange maxSwe{*this, "Max_SWE_SnowFree", "mm", AtLeast(0)};
    ValueRange statisticsCode{*this, "statistics code", "", StatisticCodes().Whole()};
    // written in mm/h it would be 3.6e6 times too large
    ValueRange reducedKsat{*this, "reduced k_sat", "m/s", AtLeast(0), Closed(0, 1e-2)};
    // the grids of the section: a thaw depth below 0 would cut the roots below the surface
    ValueRange thawCoefficient{*this, "ThawCoeffPermaFrost", "m/day^0.5", AtLeast(0), Closed(0, 1)};
    ValueRange thawDepth{*this, "PermafrostThawDepth", "m", AtLeast(0), Closed(0, 20)};
};

const PermafrostRanges& PermafrostRange();

}  // namespace teval::snow
