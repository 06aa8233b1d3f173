#pragma once
// The declared ranges of the numbers this layer reads from a user's files, for the reference page.
#include <vector>

#include "framework/controlfile.h"
#include "framework/valuerange.h"

namespace teval::routing {

// Every declaration table of the sections and files this layer reads, in the order of the reference page.
std::vector<const RangeTable*> RangeTables();

// The tables beside their readers (routing/routingranges.h has the one of "[routing_model]").
const RangeTable& LakeModelRoutingRange();       // routing/lakesetup.cpp
const RangeTable& ReservoirRuleRange();          // routing/ruletable.cpp
const RangeTable& AbstractionRuleRange();        // routing/ruletable.cpp
const RangeTable& DataAssimilationRangeTable();  // routing/dataassim.cpp
const RangeTable& RoutingStateRange();           // routing/routingstate.cpp

// The lists a count of the control file sizes (framework/controlfile.h), each beside its reader.
const CountedList& ColumnDescriptorsList();      // routing/abflussmodell.cpp
const CountedList& RuleTableRowsList();          // routing/ruletable.cpp
const CountedList& DataAssimilationRulesList();  // routing/dataassim.cpp

}  // namespace teval::routing
