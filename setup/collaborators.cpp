// The calls of the set-up into other parts of the system, one place each: the control-file
// preprocessor, the parameter tables, the grid reader and the registry grid output.
#include "setup/defltuzr.h"
#include "setup/preprocessor.h"

namespace {
[[noreturn]] void NotYetBuilt(diagnostics_stream* ds, const std::string& what) {
    ThrowFatal(ds, what + " is not part of this build yet", errcode::NonCodeException);
}
}  // namespace

std::string defaultini::PreprocessControlFile(const std::string& controlFile) {
    return ControlFilePreprocessor(msg).Preprocess(controlFile);
}

void defaultini::ReadMultiLayerLanduse(int) { NotYetBuilt(msg, "the multilayer land-use table"); }

void defaultini::ReadLanduseTable(int) { NotYetBuilt(msg, "the land-use table"); }

void defaultini::ReadSoilTable(int) { NotYetBuilt(msg, "the soil table"); }

void defaultini::ReadIrrigation(int) { NotYetBuilt(msg, "the irrigation table"); }

double** defaultini::ReadSetupGrid(const std::string& file, int fillMode, double defaultValue, bool neighbourFill,
                                   bool wholeGrid, bool localRead) {
    double** grid = nullptr;
    ReadGridFile(file, grid, fillMode, 1, 1, defaultValue, neighbourFill ? 1 : 0, wholeGrid ? 1 : 0, localRead ? 1 : 0,
                 1);
    return grid;
}

void defaultini::WriteGridOnce(int index) {
    GridRegistryEntry& e = (*Registry)[index];
    e.WriteTiming = 1;
    WriteRegistryEntry(index);
    e.WriteTiming = 0;
}

void defaultini::WriteRegistryEntry(int) {}
