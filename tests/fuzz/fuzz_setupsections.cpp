// Feeds arbitrary bytes to the set-up readers: as a control file to the general settings, the
// standard and variable grids, the model time and the other sections, and as a zone grid file
// to the header reader.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "setup/defltuzr.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {
template <typename F>
void Try(F&& f) {
    try {
        f();
    } catch (const ModelError&) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string path = fuzzsupport::ScratchFile("fuzz_setupsections");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();

    // one registry for all runs: every run leaves it empty again
    static GridRegistry registry;
    int error = 0;
    defaultini ini(error, &fuzzsupport::Log(), path, nullptr, 0, 2, &registry);
    if (error != 0) std::abort();
    Try([&] { ini.ReadGeneralSettings(path); });
    Try([&] {
        if (!ini.ControlFile.Open(path)) std::abort();
        Try([&] { ini.ReadStandardGrids(); });
        Try([&] { ini.ReadModelTime(); });
        Try([&] { ini.GetRadiationCorrectionMethod(); });
        ini.ControlFile.Close();
    });
    Try([&] { ini.GetSoilSurfaceGroundwaterSubsteps(); });

    // the same bytes as the zone grid's header
    registry[1].FileName = path;
    registry[1].Name = "[zone_grid]";
    int cols = 0, rows = 0;
    double xll = 0, yll = 0, cs = 0, nd = 0;
    Try([&] { ini.ReadGridHeader(cols, rows, xll, yll, cs, nd); });

    // variable grids on a small grid whose zone grid the test owns
    ini.SetGeometry(2, 2, 0, 0, 1, -9999);
    ini.SetRowWindow(1, 2);
    double** zone = ini.matrix(1, 2, 1, 2, 2);
    zone[1][1] = zone[2][2] = 1;
    zone[1][2] = zone[2][1] = -9999;
    registry[1].Grid = zone;
    registry[1].StatFirstRow = 1;
    registry[1].StatLastRow = 2;
    Try([&] { ini.ReadVariableGrids(); });
    Try([&] { ini.DeleteModule(); });
    // an entry the set-up did not declare is not released by it
    if (registry[1].Grid) ini.FreeMatrix(registry[1].Grid, 1, 2, 1, 2, 2);
    registry[1] = GridRegistryEntry{};
    for (int i = 1; i < kRegistryFull; ++i)
        if (!registry[i].IsFree()) std::abort();
    return 0;
}
