#pragma once
// The declared ranges of the numbers this layer reads from a user's files, for the reference page.
#include <vector>

#include "framework/valuerange.h"

namespace teval::topmodel {

// Every declaration table of the sections and files this layer reads, in the order of the reference page.
std::vector<const RangeTable*> RangeTables();


// "[soil_model]" of tevalvco64, its subbasin table, the values of "[lake_model]" the soil model reads,
// "[infiltration_model]", and the soil model's block of the state file.
const RangeTable& SoilModelRangeTable();
const RangeTable& SubbasinTableRangeTable();
const RangeTable& SoilLakeRangeTable();
const RangeTable& InfiltrationRangeTable();
const RangeTable& SoilStateBlockRangeTable();
// The part of docs/control-file.md that describes "[soil_model]" and "[infiltration_model]".
DocPart SoilModelPart();

}  // namespace teval::topmodel
