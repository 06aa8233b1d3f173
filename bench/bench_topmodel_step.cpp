// One step of the TOPMODEL soil model with its infiltration step over 1000 x 1000 cells in 10
// subbasins (four flow-time zones, rain that ponds on part of the cells, the nine statistics on),
// against a loop of three exp and one sqrt per cell over the same arrays, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/gridregistry.h"
#include "tables/soiltable.h"
#include "tests/common/submodelbasin.h"
#include "tests/meteo/standard_grids.h"
#include "topmodel/infilt.h"

namespace {

constexpr int kN = 1000;
// The column width of a subbasin is kN / kSubbasins in integer arithmetic, so kSubbasins must
// divide kN. With 1005 columns and 10 subbasins the width would still be 100, and column 1005
// would get code 11.
constexpr int kSubbasins = 10;

// Builds the control text the model reads. Most values stand without a key, so their order and
// number carry the meaning, and a line added or dropped shifts all that follow.
std::string Control() {
    std::string codes, one, row;
    for (int k = 1; k <= kSubbasins; ++k) codes += std::to_string(k) + " ";
    std::string t = "[soil_model]\n1\n60\n2\n";
    for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp", "qd", "qi"}) t += std::string(g) + "\n0\n";
    t += "peak\n";
    for (const char* s : {"qd", "qi", "qb", "qbb", "qg", "sb", "suz", "sif", "sd"}) t += std::string(s) + ".txt 2001\n";
    t += codes + "\n";
    // Each parameter is written once per subbasin, so that its row has as many values as the row
    // of codes above it.
    for (const char* v : {"0.02", "1e-7", "1", "3", "10", "5", "100", "0.05", "0.1", "2", "0.3", "3", "0.5", "0.2"}) {
        for (int k = 1; k <= kSubbasins; ++k) t += std::string(v) + " ";
        t += "\n";
    }
    return t + "0\nstate.txt\n[infiltration_model]\n1\n60\ninfex\n0\ninfex.txt 2001\nmarker\n0\n0.2\n";
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    const std::string dir = std::filesystem::temp_directory_path() / "teval_bench_topmodel";
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the model opens it.
    std::ofstream(dir + "/run.ctl") << Control();
    std::filesystem::current_path(dir);
    diagnostics_stream ds(dir + "/diag.xml", 1);
    GridRegistry registry;
    using meteotest::TestGrid;
    TestGrid zones(kN, kN, 1), index(kN, kN, 0), K(kN, kN, 2e-6), SB(kN, kN, 0.8), nFK(kN, kN, 100), root(kN, kN, 0.5),
        soil(kN, kN, 1), P(kN, kN, 0), flow(kN, kN, 0), porosity(kN, kN, 0), rel(kN, kN, 1);
    for (int r = 1; r <= kN; ++r)
        for (int c = 1; c <= kN; ++c) {
            // Vertical strips of 100 columns: columns 1 to 100 get code 1, column 101 gets 1 + 100
            // / 100 = 2 and column 1000 gets 1 + 999 / 100 = 10.
            zones.get()[r][c] = 1 + (c - 1) / (kN / kSubbasins);
            // The fractional part lies in [0, 1), so the index scatters over [4, 10) without a
            // random generator and is the same in each run.
            index.get()[r][c] = 4 + 6 * std::fmod(r * 0.618 + c * 0.414, 1.0);
            // Sixteen values from 100 to 100 + 900 * 15 = 13600, constant along each diagonal r +
            // c.
            flow.get()[r][c] = 100 + 900 * ((r + c) % 16);
            rel.get()[r][c] = 0.5 + std::fmod(r * 0.37 + c * 0.11, 1.0);
        }
    // The registry takes the raw row pointers, so the TestGrid objects must live as long as the
    // model. Grids added under two names, such as zones and root, share one storage, and a write
    // through one name shows under the other.
    auto add = [&](const char* name, TestGrid& g) {
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name;
        registry[i].Grid = g.get();
    };
    add("zones", zones);
    add("elevation", root);
    add("RelCellArea", rel);
    add("zonegrid_soilmodel", zones);
    add("topographic_faktor", index);
    add("hydraulic_conductivity", K);
    add("soil_storage", SB);
    add("available_soil_moisture", nFK);
    add("root_depth1", root);
    add("soil_types", soil);
    add("precipitation", P);
    add("flow_times", flow);
    add("fillable_porosity", porosity);

    // The soil grid holds code 1 throughout, so entry 1 is filled and entry 0 only pads the index.
    std::vector<SoilTableEntry> soilTable(2);
    soilTable[1].FCap = 20;
    soilTable[1].mSB = 45;
    soilTable[1].DrainablePorosity = 0.25;
    soilTable[1].suction = 200;
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zoneRecords(2);
    zoneRecords[1].zonenwert = 1;
    // Rows count from 1, hence kN + 1 entries. Each row spans all columns, so no cell is left out
    // of the basin.
    std::vector<RowExtent> extents(kN + 1, RowExtent{1, kN});
    SubModelSettings s;
    testsupport::SetBasinSettings(s, &ds, &registry, zoneIndex.data(), zoneRecords.data(), 1, extents.data(), kN, kN,
                                  100);
    s.ControlFile = dir + "/run.ctl";
    s.MessageInterval = 0;
    s.End.year = 2100;
    s.OutputDirectory = dir + "/";
    s.SoilTable = &soilTable;
    int status = 0;
    infiltrationsmodellklasse model(status, s);
    if (status) {
        std::fprintf(stderr, "TOPMODEL set-up failed with %d\n", status);
        return 1;
    }
    model.ConnectInfiltrationInput(false);

    // rain that ponds on every third cell
    auto rain = [&] {
        // In row 1 the remainders for columns 1, 2 and 3 are 0, 2 and 1, so one cell in three gets
        // 40 and the others 3, a mean of about 15.3.
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c) P.get()[r][c] = (r + 2 * c) % 3 == 0 ? 40 : 3;
    };
    rain();
    model.Step(0, 1, 1, 1, 2020);  // warm-up
    const int repeats = 5;
    // The large start values lose against the first repetition. Keeping the minimum drops
    // repetitions slowed by other load on the machine.
    double step = 1e30, reference = 1e30, sink = 0;
    for (int k = 0; k < repeats; ++k) {
        // Refilled before the clock starts, so each step meets the same rain whatever the last one
        // left in the grid.
        rain();
        auto t0 = std::chrono::steady_clock::now();
        model.Step(0, 2 + k, 1, 1, 2020);
        step = std::min(step, Seconds(t0));

        // the reference: three exp and one sqrt per cell over the same arrays
        t0 = std::chrono::steady_clock::now();
        double** sd = index.get();
        double** q = porosity.get();
        double** k2 = K.get();
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c) {
                const double x = sd[r][c];
                // The absolute value plus 1 keeps the root's argument at 1 or more.
                q[r][c] = std::exp(-x / 20) + std::exp(-x / 30) * std::exp(-k2[r][c]) + std::sqrt(std::fabs(x) + 1);
            }
        reference = std::min(reference, Seconds(t0));
        // One cell of the result reaches the printout, which keeps the compiler from dropping the
        // reference loop.
        sink += q[kN / 2][kN / 2];
    }
    model.FlushStatistics();
    std::printf("TOPMODEL step, %d x %d cells, %d subbasins: %.4f s per step, reference %.4f s (%.3g)\n", kN, kN,
                kSubbasins, step, reference, sink);
    std::printf("step/reference %.2f\n", step / reference);
    return 0;
}
