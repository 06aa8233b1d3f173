#pragma once
// The declared ranges of the numbers this layer reads from a user's files, for the reference page.
#include <vector>

#include "framework/controlfile.h"
#include "framework/valuerange.h"

namespace teval::submodel {

// Every declaration table of the sections and files this layer reads, in the order of the reference page.
std::vector<const RangeTable*> RangeTables();

// The file blocks of [special_output], a list its "numfiles" sizes (framework/controlfile.h).
const CountedList& PointOutputFilesList();

}  // namespace teval::submodel
