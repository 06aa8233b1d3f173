// The calls of the set-up into other parts of the system, one place each: the control-file
// preprocessor, the parameter tables, the grid reader and the registry grid output.
#include "setup/defltuzr.h"
#include "setup/preprocessor.h"
#include "tables/tables.h"

std::string defaultini::PreprocessControlFile(const std::string& controlFile) {
    ControlFilePreprocessor preprocessor(msg);
    std::string intern = preprocessor.Preprocess(controlFile);
    // The line map belongs to the run just made, so it is fetched after Preprocess and before the
    // local preprocessor goes out of scope.
    ControlLineOfIntern = preprocessor.ControlLines();
    return intern;
}

void defaultini::ReadMultiLayerLanduse(int variant) {
    MultiLayerTable = teval::tables::ReadMultiLayerLanduse(*this, variant);
}

void defaultini::ReadLanduseTable(int variant) { LanduseTable = teval::tables::ReadLanduseTable(*this, variant); }

void defaultini::ReadSoilTable(int variant) { SoilTable = teval::tables::ReadSoilTable(*this, variant); }

void defaultini::ReadIrrigation(int variant) {
    teval::tables::IrrigationSettings settings = teval::tables::ReadIrrigation(*this, variant);
    IrrigationOn = settings.irrigationOn;
    // Moved, as the local settings are not used afterwards.
    IrrigationTable = std::move(settings.table);
}

double** defaultini::ReadSetupGrid(const std::string& file, int fillMode, double defaultValue, bool neighbourFill,
                                   bool wholeGrid, bool localRead) {
    // Starts without a grid; ReadGridFile supplies the one that is returned, and the flags are
    // passed on as 1 or 0.
    double** grid = nullptr;
    ReadGridFile(file, grid, fillMode, 1, 1, defaultValue, neighbourFill ? 1 : 0, wholeGrid ? 1 : 0, localRead ? 1 : 0,
                 1);
    return grid;
}

// The timing is set to 1 just for this call and ends at 0 whatever it was before, so the entry's
// former timing is not kept.
void defaultini::WriteGridOnce(int index) {
    GridRegistryEntry& e = (*Registry)[index];
    e.WriteTiming = 1;
    WriteRegistryEntry(index);
    e.WriteTiming = 0;
}

void defaultini::WriteRegistryEntry(int index) { WriteGridEntry(index, 1, false); }
