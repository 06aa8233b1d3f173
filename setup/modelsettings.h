#pragma once
// What the set-up hands to the application driver once it is complete. Arrays and tables are
// handed over by pointer: the set-up object keeps owning them until its DeleteModule.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/dates.h"
#include "framework/halo.h"
#include "framework/modelobject.h"
#include "framework/zonerecord.h"
#include "setup/riverlink.h"
#include "tables/tables.h"

// Centre of one regression region (ranked regions, record 0 unused).
struct RegionRecord {
    int32_t centreRow = 0;
    int32_t centreColumn = 0;
    double meanRow = 0;
    double meanColumn = 0;
    double cellCount = 0;
};

// "[output_interval]" values that the sub-models receive.
struct OutputSettings {
    int OutputControl = 0;         // progress-message interval of the sub-models, hours
    int InterpolationWarning = 0;  // 0 or 1, handed to every meteorological input
    int ThirdSwitch = 0;           // 0 or 1, handed to the driver
    double MinToIntEnd = 0;        // minutes from the meteorological time stamp to the end of the step
    int TimeStep = 0;              // minutes; 0 selects the one-value-a-line "[model_time]"
};

struct ModelSettings {
    std::string ControlFilePath;  // the preprocessed (".intern") control file
    OutputSettings Output;

    int MeteoCount = 0;
    double Latitude = 0, Longitude = 0, ReferenceMeridian = 0, TimeShift = 0;
    const std::vector<std::string>* MeteoNames = nullptr;  // entries 1..MeteoCount
    int OutputListCount = 0;
    const std::vector<int>* OutputListCodes = nullptr;  // entries 1..OutputListCount, ascending

    int StandardGridCount = 0;

    // zones (subbasins)
    ZoneRecord* ZoneRecords = nullptr;      // ZoneCount + 1 records, record 0 the whole area
    const int* ZoneIndex = nullptr;         // zone code -> rank, LargestZoneCode + 1 entries
    const RowExtent* RowExtents = nullptr;  // rows 0..nrows
    int ZoneCount = 0;
    int LargestZoneCode = 0;

    // regression regions
    const RegionRecord* RegionRecords = nullptr;  // RegionCount + 1 records
    const int* RegionIndex = nullptr;             // region code -> rank, LargestRegionCode + 1 entries
    int RegionCount = 0;
    int LargestRegionCode = 0;

    // geometry and this process's rows
    int ncols = 0, nrows = 0, FirstRow = 0, LastRow = 0;
    double xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = 0;

    ModelDate Start, End;

    // parameter tables (owned by the set-up object): count + 1 entries, entry 0 holding the count
    const std::vector<LanduseTableEntry>* LanduseTable = nullptr;
    const std::vector<SoilTableEntry>* SoilTable = nullptr;
    const std::vector<IrrigationTableEntry>* IrrigationTable = nullptr;           // only with the soil-model variant 2
    const std::vector<MultiLayerLanduseEntry>* MultiLayerLanduseTable = nullptr;  // null without the section

    char WriteAsciiGrids = 0, WriteDoubleGrids = 0, WriteNetcdfGrids = 0;
    std::string InitialStateDirectory, DefaultOutputDirectory;  // empty: not given

    // domain decomposition
    const std::vector<int64_t>* ProcessCellCounts = nullptr;
    const std::vector<HaloDescriptor>* HaloSendDescriptors = nullptr;
    const std::vector<HaloDescriptor>* HaloReceiveDescriptors = nullptr;
    const std::vector<RiverLink>* RiverLinks = nullptr;
    const std::vector<std::vector<RiverLinkCell>>* LinkCellsToSend = nullptr;     // by link process
    const std::vector<std::vector<RiverLinkCell>>* LinkCellsToReceive = nullptr;  // by cell process
};
