#pragma once
// The declared ranges of the numbers this layer reads from a user's files, for the reference page.
#include <vector>

#include "framework/controlfile.h"
#include "framework/valuerange.h"

namespace teval::lateral {

// Every declaration table of the sections and files this layer reads, in the order of the reference page.
std::vector<const RangeTable*> RangeTables();

// The tables, each beside its reader.
const RangeTable& GroundwaterFlowTable();
const RangeTable& GroundwaterTuningTable();
const RangeTable& SurfaceRoutingTable();
const RangeTable& SurfaceRoutingBlockTable();
const RangeTable& SiltingUpTable();

// The layers of [groundwater_flow], a list its count sizes (framework/controlfile.h).
const CountedList& AquiferLayersList();

}  // namespace teval::lateral
