#pragma once
// The declared ranges of the numbers this layer reads from a user's files, for the reference page.
#include <vector>

#include "framework/valuerange.h"

namespace teval::topmodel {

// Every declaration table of the sections and files this layer reads, in the order of the reference page.
std::vector<const RangeTable*> RangeTables();

// A grid's write code: its four digits (when the grid is written, sums or means, extremes, the
// vegetation period).
inline Allowed GridWriteCodes() { return Closed(0, 9999); }
// A statistic code: up to 1000 the statistic is off; above, the thousands digit is one of the six
// kinds of table.
inline Allowed StatisticCodes() { return AtMost(6999); }

// "[soil_model]" of tevalvco64, its subbasin table, the values of "[lake_model]" the soil model reads,
// "[infiltration_model]", and the soil model's block of the state file.
const RangeTable& SoilModelRangeTable();
const RangeTable& SubbasinTableRangeTable();
const RangeTable& SoilLakeRangeTable();
const RangeTable& InfiltrationRangeTable();
const RangeTable& SoilStateBlockRangeTable();

}  // namespace teval::topmodel
