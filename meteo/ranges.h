#pragma once
// The declared ranges of the numbers this layer reads from a user's files, for the reference page.
#include <vector>

#include "framework/controlfile.h"
#include "framework/valuerange.h"

namespace teval::meteo {

// Every declaration table of the sections and files this layer reads, in the order of the reference page.
std::vector<const RangeTable*> RangeTables();

// The tables of this layer (each defined beside its reader).
const RangeTable& MeteoInputRange();
const RangeTable& StationHeadRange();
const RangeTable& SuperpositionRange();
const RangeTable& PrecipitationCorrectionRange();
const RangeTable& RadiationCorrectionRange();

// The lists a count of the control file sizes (framework/controlfile.h), each defined beside its reader.
const CountedList& ScenarioRowsList();
const CountedList& SuperpositionEntitiesList();

}  // namespace teval::meteo
