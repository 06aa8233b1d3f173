#pragma once
// The first two lines of every sub-model section: its method (0 switches it off) and its time step.
// The sub-model base reads them; the set-up reads the radiation correction's method before.
#include "framework/valuerange.h"

namespace teval::setup {

// Any method other than 0 switches a sub-model on; the sub-model's own table gives the methods it knows.
struct SubModelSectionRanges : RangeTable {
    SubModelSectionRanges();
    ValueRange method{*this, "method", "", OffAtZero(ControlFilePart("Sub-models"))};
    // every step of a sub-model that is on divides by it
    ValueRange timestep{*this, "time step", "min", Above(0)};
    ValueRange offTimestep{*this, "time step of a section switched off", "min", AtLeast(0)};
};
const SubModelSectionRanges& SubModelSectionRangeTable();

}  // namespace teval::setup
