#pragma once
// The declared ranges of the numbers this layer reads from a user's files, for the reference page.
#include <vector>

#include "framework/valuerange.h"

namespace teval::submodel {

// Every declaration table of the sections and files this layer reads, in the order of the reference page.
std::vector<const RangeTable*> RangeTables();

}  // namespace teval::submodel
