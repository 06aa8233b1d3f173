#pragma once
// The declared ranges of "[lake_model]": the section is read by several sub-models, each taking the
// values it needs; the evapotranspiration model reads its first four lines, the snow model its switch.
#include "framework/errors.h"
#include "framework/valuerange.h"

namespace teval::vegetation {

inline DocPart LakesPart() { return ControlFilePart("Lakes: `[lake_model]`"); }

struct LakeModelRanges : RangeTable {
    LakeModelRanges()
        : RangeTable("[lake_model]", errcode::ControlFile,
                     "The lines evapotranspiration and snow read; the other sub-models' parts follow their "
                     "sections.") {}
    ValueRange flowControl{*this, "flow control parameter", "", OffAtZero(LakesPart()).Whole()};
    ValueRange initMethod{*this, "initialization method", "", Codes({1, 2}).See(LakesPart()).Whole(), AnyNumber(),
                          211};
    ValueRange albedo{*this, "Albedo_OpenWater", "", Closed(0, 1)};
    // a roughness length of 0 leaves open water without the wind's share of its evaporation
    ValueRange z0{*this, "z0_OpenWater", "m", AtLeast(0), OpenClosed(0, 0.1)};
};

const LakeModelRanges& LakeModelRange();

}  // namespace teval::vegetation
