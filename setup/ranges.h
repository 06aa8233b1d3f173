#pragma once
// The declared ranges of the numbers this layer reads from a user's files, for the reference page.
#include <string>
#include <vector>

#include "framework/controlfile.h"
#include "framework/valuerange.h"

namespace teval::setup {

// Every declaration table of the sections and files this layer reads, in the order of the reference page.
std::vector<const RangeTable*> RangeTables();

// The tables of the sections the set-up reads (each defined beside its reader).
const RangeTable& OutputIntervalRange();
const RangeTable& OutputListRange();
const RangeTable& CoordinatesRange();
const RangeTable& MeteoDataCountRange();
const RangeTable& ModelTimeRange();
const RangeTable& StandardGridsRange();
const RangeTable& VariableGridsRange();
const RangeTable& TransitionDistanceRange();
const RangeTable& SubstepsRange();
const RangeTable& SpinUpRange();
const RangeTable& SubstanceTransportRange();
const RangeTable& ExternalCouplingRange();
// The first two lines of every sub-model section (setup/submodelsection.h), listed with the sub-model base.
const RangeTable& SubModelSectionRange();

// The lists a count of the control file sizes (framework/controlfile.h), each defined beside its reader.
const CountedList& StandardGridsList();
const CountedList& VariableGridsList();
const CountedList& OutputListEntries();
// The names of [meteo_names]: a line whose first word is the name of a section of the file (headers
// as they stand, "[precipitation]").
CountedList MeteoNamesList(std::vector<std::string> headers);
const CountedList& TracersList();
const CountedList& ClassificationGridsList();
const CountedList& CouplingReadGridsList();
const CountedList& CouplingWriteGridsList();
const CountedList& CouplingStatisticsList();

// The third switch of [output_interval], which the channel routing reads again: the unit of the routed
// discharge.
Allowed RoutedDischargeUnit();
// The fill code of a grid read (standard and variable grids, the grids of the external coupling).
Allowed FillCodes();

}  // namespace teval::setup
