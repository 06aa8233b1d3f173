// Set-up of the unsaturated zone on a square basin: the computed initial state (geodetic heights,
// hydrostatic water contents, heads, groundwater level, root-zone moisture) of n x n columns of 20
// layers, against one pass that fills the three state stacks with a constant.
//   bench_unsatzone_setup [n]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "tables/soiltable.h"
#include "tables/tables.h"
#include "unsatzone/unsatzon.h"
#include "tests/common/submodelbasin.h"

namespace {

// Opens its control file on construction, so the file must already be written by then.
struct ReaderObject : modelobject {
    ReaderObject(diagnostics_stream* ds, const std::string& path)
        : modelobject(ds, path, 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "defaultini";
        OpenControlFile();
    }
};

void WriteFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    // The result of fclose counts too: buffered text may reach the disk only there, and a full
    // disk would otherwise go unnoticed.
    if (!f || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

double Seconds(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int layers = 20;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dirTemplate[] = "/tmp/bench_unsatzoneXXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    std::ostringstream quiet;
    diagnostics_stream ds(dir + "/diag.xml", 2, quiet);

    GridRegistry registry;
    memory_handling mh;
    std::vector<double**> grids;
    // Makes a 1-based n x n grid, fills it with v and registers it by name. The registry gets the
    // bare pointer; grids keeps it as well for the release at the end.
    auto add = [&](const std::string& name, double v) {
        double** g = mh.matrix(1, n, 1, n, n);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) g[r][c] = v;
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = g;
        grids.push_back(g);
        return g;
    };
    double** zones = add("zonegrid_soilmodel", 1);
    double** dem = add("[elevation_model]", 500);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) {
            // Zone 1 covers columns up to n / 2, zone 2 the rest: for n = 1000, 1 to 500 and 501
            // to 1000. The terrain is a tilted plane that starts at 500.15 in cell (1, 1).
            zones[r][c] = 1 + (c > n / 2);
            dem[r][c] = 500 + 0.1 * r + 0.05 * c;
        }
    for (const char* name : {"landuse1", "vegetation_coverage_degree1", "leaf_area_index1", "SurfaceCanopyResistance1",
                             "SurfaceIntercepResistance1", "RoughnessLength1", "pot_transpiration0",
                             "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                             "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation",
                             "slope_angle"})
        add(name, 1);
    add("root_depth1", 0.35);
    double** soil = add("soil_types", 1);
    // Odd rows get soil 2 and even rows soil 1. Crossed with the zones split by column, this gives
    // all four pairs of zone and soil.
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) soil[r][c] = 1 + (r % 2);

    // The layer count in this text has to agree with the constant layers, which sizes the
    // reference stacks.
    WriteFile(dir + "/soil.ctl",
              "[soil_table]\n2\n1 loam { method = MultipleHorizons; layers = 20; ksat = 1e-5; theta_sat = 0.43; "
              "theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.1; }\n2 sandyloam { method = "
              "MultipleHorizons; layers = 20; ksat = 4e-5; theta_sat = 0.41; theta_res = 0.065; alpha = 7.5; "
              "Par_n = 1.89; thickness = 0.1; }\n");
    ReaderObject reader(&ds, dir + "/soil.ctl");
    std::vector<SoilTableEntry> table = teval::tables::ReadSoilTable(reader, 2);

    // The section carries values without keys, so their order and number matter.
    std::string section = "[unsatzon_model]\n1\n60\n2\n0\n0\n0\n0\n1e-8\n3\n";
    for (int i = 0; i < 16; ++i) section += "stat" + std::to_string(i) + ".txt 0\n";
    for (int i = 0; i < 24; ++i) section += "grid" + std::to_string(i) + "\n0\n";
    section += "0 0\nq\nt\nh\no\ne\ni\n1 2\n1 1\n1 1\n1 1\n1 1\n1 1\n0 0\n0\nstorage.ftz\n";
    WriteFile(dir + "/run.ctl", section);

    // Zone codes 1 and 2 serve directly as indices, hence three entries with 0 as a filler.
    std::vector<int> zoneIndex{0, 1, 2};
    std::vector<ZoneRecord> zoneRecords(3);
    // One extent per row, with entry 0 unused because rows count from 1. Each row spans all
    // columns, so no cell is left out.
    std::vector<RowExtent> extents(static_cast<std::size_t>(n) + 1, RowExtent{1, n});
    SubModelSettings s;
    // The settings receive raw pointers into these vectors, which must neither be resized nor go
    // out of scope while a model uses them.
    testsupport::SetBasinSettings(s, &ds, &registry, zoneIndex.data(), zoneRecords.data(), 2, extents.data(), n, n, 100);
    s.ControlFile = dir + "/run.ctl";
    s.End.year = 2020;
    s.End.month = 1;
    s.End.day = 2;
    s.SoilTable = &table;
    s.OutputDirectory = dir + "/";
    // Relative names in the section, such as storage.ftz, now resolve inside the temporary
    // directory.
    if (chdir(dir.c_str()) != 0) return 1;

    double best = 1e300, bestRef = 1e300;
    for (int rep = 0; rep < 3; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        int status = 0;
        auto m = std::make_unique<unsatzonmodellklasse>(status, s);
        // Read before the model is released, so only construction is timed.
        const double t = Seconds(t0);
        if (status != 0) {
            std::fprintf(stderr, "set-up failed with code %d\n", status);
            return 1;
        }
        // Releasing the model first keeps its memory from being held alongside the reference
        // stacks.
        m.reset();
        best = std::min(best, t);

        // reference: three stacks of the same shape allocated and filled once
        t0 = std::chrono::steady_clock::now();
        double*** st[3];
        for (auto& x : st) x = mh.Allocate3DMatrix(1, n, 1, n, layers, n);
        for (auto& x : st)
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c)
                    for (int l = 0; l <= layers; ++l) x[r][c][l] = 0.3;
        bestRef = std::min(bestRef, Seconds(t0));
        for (auto& x : st) mh.Free3DMatrix(x, 1, n);
    }
    // The cast comes before the multiplication, so n * n cannot overflow an int. One second for a
    // million columns prints as 1000 ns per column.
    std::printf("unsatzone set-up, %d x %d columns of %d layers: %.3f s (%.0f ns per column)\n", n, n, layers, best,
                best / (static_cast<double>(n) * n) * 1e9);
    std::printf("reference, three state stacks allocated and filled: %.3f s\n", bestRef);
    std::printf("ratio: %.1fx the reference\n", best / bestRef);
    // The bounds repeat those of the allocation in add. The registry still holds these pointers,
    // so no model may use it from here on.
    for (double** g : grids) mh.FreeMatrix(g, 1, n, 1, n, n);
    std::string cleanup = "rm -rf '" + dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
