#pragma once
// The first two lines of every sub-model section: its method (0 switches it off) and its time step.
// The sub-model base reads them; the set-up reads the radiation correction's method before.
#include "framework/valuerange.h"

namespace teval::setup {

// Any method other than 0 switches a sub-model on; the sub-model's own table gives the methods it knows.
struct SubModelSectionRanges : RangeTable {
    SubModelSectionRanges();
    ValueRange method{*this, "method", "", OffAtZero(ControlFilePart("Sub-models")).Whole()};
    // every step of a sub-model that is on divides by it; the model's dates step in whole minutes
    ValueRange timestep{*this, "time step", "min", Closed(1, 2147483647).Whole()};
    ValueRange offTimestep{*this, "time step of a section switched off", "min", AtLeast(0).Whole()};
};
const SubModelSectionRanges& SubModelSectionRangeTable();

}  // namespace teval::setup
