#pragma once
// The declared ranges of the numbers this layer reads from a user's files, for the reference page.
#include <vector>

#include "framework/valuerange.h"

namespace teval::vegetation {

// The tables of the sections read here, each defined beside its reader.
const RangeTable& EvapotranspirationTable();
const RangeTable& InterceptionTable();
const RangeTable& LakeModelTable();
const RangeTable& IrrigationTable();

// Every declaration table of the sections and files this layer reads, in the order of the reference page.
std::vector<const RangeTable*> RangeTables();

}  // namespace teval::vegetation
