/*
 * Builds the shared range table for the lines that open every sub-model section once, on first
 * use; SubModelSectionRange returns that same object as a plain RangeTable.
 */
#include "setup/submodelsection.h"

#include "framework/errors.h"
#include "setup/ranges.h"

namespace teval::setup {

SubModelSectionRanges::SubModelSectionRanges()
    : RangeTable("[<sub-model>]", errcode::ControlFile,
                 "The first two lines of every sub-model section: a method other than 0 switches the sub-model "
                 "on, and its own table gives the methods it knows.") {}

const SubModelSectionRanges& SubModelSectionRangeTable() {
    static const SubModelSectionRanges r;
    return r;
}
const RangeTable& SubModelSectionRange() { return SubModelSectionRangeTable(); }

}  // namespace teval::setup
