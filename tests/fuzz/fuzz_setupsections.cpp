// Feeds arbitrary bytes to the set-up readers: as a control file to the general settings, the
// standard and variable grids, the model time, spin-up, substance transport and the other sections, and as a zone grid
// file to the header reader. Every failure must end with a FATAL entry, and the set-up must leave the registry empty
// again.
#include "setup/defltuzr.h"
#include "setup/tracerini.h"
#include "tests/fuzz/fuzz_workspace.h"

namespace {
// Grid files named by the input are not opened: the grid reader has fuzz targets of its own, and
// a name such as /dev/stdin must not stall the run.
class SetupUnderTest : public defaultini {
public:
    using defaultini::defaultini;
    double** ReadSetupGrid(const std::string&, int, double, bool, bool, bool) override {
        double** g = matrix(1, nrows, 1, ncols, nrows);
        FillGrid(g, 1, nrows, 1.0);
        return g;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static fuzzsupport::Workspace ws("setupsections");
    // one registry for all runs: every run leaves it empty again
    static GridRegistry registry;
    const std::string path = ws.Write("run.ctl", data, size);
    auto attempt = [&](auto&& step) {
        try {
            step();
        } catch (const ModelError& e) {
            ws.CheckFailure(e);
        }
    };

    int error = 0;
    SetupUnderTest ini(error, ws.Stream(), path, nullptr, 0, 2, &registry);
    if (error != 0) std::abort();
    attempt([&] { ini.ReadGeneralSettings(path); });
    if (!ini.ControlFile.Open(path)) std::abort();
    attempt([&] { ini.ReadStandardGrids(); });
    attempt([&] { ini.ReadModelTime(); });
    attempt([&] { ini.GetRadiationCorrectionMethod(); });
    ini.ControlFile.Close();
    attempt([&] { ini.GetSoilSurfaceGroundwaterSubsteps(); });

    // the same bytes as the zone grid's header
    registry[1].FileName = path;
    registry[1].Name = "[zone_grid]";
    int cols = 0, rows = 0;
    double xll = 0, yll = 0, cs = 0, nd = 0;
    attempt([&] { ini.ReadGridHeader(cols, rows, xll, yll, cs, nd); });

    // variable grids on a small grid whose zone grid the target owns
    ini.SetGeometry(2, 2, 0, 0, 1, -9999);
    ini.SetRowWindow(1, 2);
    double** zone = ini.matrix(1, 2, 1, 2, 2);
    zone[1][1] = zone[2][2] = 1;
    zone[1][2] = zone[2][1] = -9999;
    registry[1].Grid = zone;
    registry[1].StatFirstRow = 1;
    registry[1].StatLastRow = 2;
    attempt([&] { ini.ReadVariableGrids(); });
    // the spin-up section over the same grid: the zone grid is the one grid a section can classify by
    const std::vector<RowExtent> extents{{0, 0}, {1, 2}, {1, 2}};
    ini.RowExtents = extents.data();
    attempt([&] {
        int on = 0, pre = 0, repeat = 0;
        std::vector<HruRecord> units;
        ini.CreateHRUs(on, pre, repeat, units);
    });
    ini.DeleteModule();
    {
        // the substance-transport section reports its failures through its status
        int status = 0, count = 0;
        const std::vector<TracerInfo>* table = nullptr;
        tracer_ini_class tracers(status, ws.Stream(), path, 1, 0, 0, "", "", &count, &table);
        if (status != 0 && ws.Stream()->Level() != 0) std::abort();
        if (status == 0 && (count < 0 || count > 9 || (count > 0) != (table != nullptr))) std::abort();
        tracers.DeleteModule();
    }
    // an entry the set-up did not declare is not released by it
    if (registry[1].Grid) ini.FreeMatrix(registry[1].Grid, 1, 2, 1, 2, 2);
    registry[1] = GridRegistryEntry{};
    for (int i = 1; i < kRegistryFull; ++i)
        if (!registry[i].IsFree()) std::abort();
    return 0;
}
