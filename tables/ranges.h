#pragma once
// The declared ranges of the numbers this layer reads from a user's files, for the reference page.
#include <string>
#include <vector>

#include "framework/controlfile.h"
#include "framework/valuerange.h"

namespace teval::tables {

// Every declaration table of the sections and files this layer reads, in the order of the reference page.
std::vector<const RangeTable*> RangeTables();

// The lists a count of the control file sizes (framework/controlfile.h): the entries of the tables.
// An entry begins on a line of its own with its code and its name.
bool ReadsAsTableEntry(const std::string& line);
const CountedList& SoilTypesList();
const CountedList& LanduseTypesList();
const CountedList& MultilayerLanduseList();
const CountedList& IrrigationTypesList();

}  // namespace teval::tables
