#pragma once
// The declared ranges of the numbers this layer reads from a user's files, for the reference page.
#include <vector>

#include "framework/controlfile.h"
#include "framework/valuerange.h"

namespace teval::unsatzone {

// Every declaration table of the sections and files this layer reads, in the order of the reference page.
std::vector<const RangeTable*> RangeTables();

// The tables, each beside its reader.
const RangeTable& UnsatzonModelTable();
const RangeTable& HeatTransferTable();
const RangeTable& UnsatzonTuningTable();
const RangeTable& PermafrostTable();
const RangeTable& LayeredSnowModelTable();
const RangeTable& LayeredSnowPropertiesTable();
const RangeTable& StorageBlockTable();

// The snow types of [LayeredSnowProperties], a list its count sizes (framework/controlfile.h).
const CountedList& SnowTypesList();

}  // namespace teval::unsatzone
