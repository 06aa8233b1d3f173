#pragma once
// Soil and land-use parameter tables.
//
// Entry points (the set-up object calls them in its set-up steps, on its open preprocessed control
// file; each leaves the file open):
//   teval::tables::ReadMultiLayerLanduse(reader, variant) -> std::vector<MultiLayerLanduseEntry>
//       optional "[multilayer_landuse]"; empty vector when the section is missing (no table).
//   teval::tables::ReadLanduseTable(reader, variant)      -> std::vector<LanduseTableEntry>
//       "[landuse_table]"; entry 0 holds the count and the table-wide balance days.
//   teval::tables::ReadSoilTable(reader, variant)         -> std::vector<SoilTableEntry>
//       "[soil_table]"; all types with the same layer count.
//   teval::tables::ReadIrrigation(reader, variant)        -> IrrigationSettings
//       "[irrigation]" and "[irrigation_table]", only when variant > 1.
//   CheckIrrigationCodesInGrid(...)                        irrigation-grid code check (irrigation.h)
// Every table is a vector of count + 1 entries whose entry 0 is not a table entry and holds the
// count in its code field. variant is the SoilModelVariant: 2 in the Richards builds, 1 in the
// TOPMODEL build. Failures write their "FATAL: " entries to the reader's message stream and throw
// ModelError with the table's code.
//
// The entries' look-ups (soil hydraulics, frozen soil) only read the entry and can be called from
// parallel loops.
#include <vector>

#include "tables/irrigation.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"
#include "tables/soiltable.h"

class modelobject;

namespace teval::tables {

// The soil-model variant of the build.
constexpr int kTopmodelVariant = 1;
constexpr int kRichardsVariant = 2;

std::vector<MultiLayerLanduseEntry> ReadMultiLayerLanduse(modelobject& reader, int variant);
std::vector<LanduseTableEntry> ReadLanduseTable(modelobject& reader, int variant);
std::vector<SoilTableEntry> ReadSoilTable(modelobject& reader, int variant);

struct IrrigationSettings {
    int irrigationOn = 0;                     // first value of "[irrigation]"
    std::vector<IrrigationTableEntry> table;  // empty when irrigation is off or not read
};
IrrigationSettings ReadIrrigation(modelobject& reader, int variant);
// Both irrigation sections, whatever the variant.
IrrigationSettings ReadIrrigationTable(modelobject& reader);

}  // namespace teval::tables
