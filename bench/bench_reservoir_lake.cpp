// The water balance of a lake step against one pass over the grids it touches: a lake of
// 2000 x 2000 cells of 10 m (ground between 400 and 402 m, one top at 403 m) with three tracers.
// One thread; prints the time per cell of a step's balance (which reads the cells, spreads the level
// onto them and does so again after the outflow) and of a pass that reads the lake code, ponding,
// evaporation, precipitation and tracer grids once, and their ratio.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/controlfile.h"
#include "framework/modelobject.h"
#include "routing/reservoir.h"
#include "setup/tracerini.h"

namespace {
constexpr int kSide = 2000, kTracers = 3, kSteps = 5;

// One contiguous block with a pointer to the start of each row, so that get() can serve as a
// double**. Row and column 0 exist but are unused, as cells count from 1. The pointers refer to
// this object's own data, so a copy would still point into the original.
struct Grid {
    std::vector<double> data;
    std::vector<double*> rows;
    explicit Grid(double value) : data(static_cast<std::size_t>(kSide + 1) * (kSide + 1), value), rows(kSide + 1) {
        for (int r = 0; r <= kSide; ++r) rows[static_cast<std::size_t>(r)] = data.data() + static_cast<std::size_t>(r) * (kSide + 1);
    }
    double** get() { return rows.data(); }
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}
}  // namespace

int main() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_reservoir_lake";
    std::filesystem::create_directories(dir);
    // The zone value 5 is the subbasin code set below, which codeIndex maps to index 1.
    Grid codes(1), zones(5), elevation(400), maxPonding(0), ponding(0), evaporation(0.2), rain(0.5);
    std::vector<std::unique_ptr<Grid>> tracer;
    // Element 0 only fills the place, so that the vector index is the tracer number; tracer t
    // holds the value t in its cells.
    for (int t = 0; t <= kTracers; ++t) tracer.push_back(std::make_unique<Grid>(t));
    for (int r = 1; r <= kSide; ++r)
        for (int c = 1; c <= kSide; ++c) {
            // Spreads the ground over 400 to 401.998 m in steps of 2 mm: cell (1, 1) gives 20 %
            // 1000, hence 400.04 m.
            const double z = 400 + 2.0 * ((r * 7 + c * 13) % 1000) / 1000;
            elevation.get()[r][c] = z;
            // The depth up to the common top at 403 m, in mm: 2960 for ground at 400.04 m.
            maxPonding.get()[r][c] = (403 - z) * 1000;
        }
    // Ten entries for the codes 0 to 9, in line with largestCode = 9 below.
    std::vector<int> codeIndex(10, 0);
    codeIndex[5] = 1;
    std::vector<RowExtent> extents(kSide + 1, RowExtent{1, kSide});
    std::vector<TracerInfo> tracers(kTracers + 1);
    std::vector<double> decay(kTracers + 1, 1.0);
    // The settings take addresses of local vectors. These are declared before the lake and so
    // outlive it; keep that order.
    ReservoirSettings s;
    s.tracerCount = kTracers;
    s.tracerTable = &tracers;
    s.subbasinCode = 5;
    s.cellsize = 10;
    s.codeIndex = codeIndex.data();
    s.largestCode = 9;
    s.rowExtents = extents.data();
    s.subbasinCount = 1;
    s.ncols = s.nrows = kSide;
    s.lastRow = kSide;
    s.lakeModel = 1;
    s.outputDirectory = dir.string() + "/";
    s.stepDecay = &decay;
    LakeGrids g;
    g.lakeCodes = codes.get();
    g.zones = zones.get();
    g.elevation = elevation.get();
    g.maxPonding = maxPonding.get();
    g.ponding = ponding.get();
    g.evaporation = evaporation.get();
    g.precOnLakes = rain.get();
    // Tracer grids are addressed from 1, so slot 0 must be filled before the loop appends the
    // others.
    g.tracerGrids.push_back(nullptr);
    for (int t = 1; t <= kTracers; ++t) g.tracerGrids.push_back(tracer[static_cast<std::size_t>(t)]->get());

    SP_class lake;
    lake.SetModelParams(s);
    lake.BindLakeGrids(g);
    lake.ReadDefinition(1, " 1 file = lake.txt V0 = 4e7 dTmin = 3600 C0 = 1 2 3 0 0 0 0 0 0");
    lake.InitLake(dir.string());
    lake.SetLakeLevel(lake.Volume());
    ControlFileReader rules;
    const std::string path = (dir / "rules.ctl").string();
    std::FILE* f = std::fopen(path.c_str(), "w");
    // The file has to be closed before rules opens it, as the text may stay in the stdio buffer
    // until then. A failed write or close ends the run before anything is timed.
    if (!f || std::fputs("[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 100\n", f) < 0 || std::fclose(f) != 0) return 1;
    rules.Open(path);
    lake.ReadRules(rules);

    // One row for each index 0 to kTracers, with the subbasins counted from 1 in each row.
    const std::vector<std::vector<double>> routed(kTracers + 1, std::vector<double>(2, 1.0));
    const std::vector<double> inflow = {5, 1, 1, 1};
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 1; k <= kSteps; ++k)
        lake.WaterBalance(nullptr, routed, inflow, nullptr, 60, 0, 0, 2023, 7, 1, k, 0);
    auto t1 = std::chrono::steady_clock::now();

    // The sum is printed at the end, which keeps the compiler from dropping the loop as unused
    // work.
    double sum = 0;
    auto t2 = std::chrono::steady_clock::now();
    for (int k = 1; k <= kSteps; ++k)
        for (int r = 1; r <= kSide; ++r) {
            // Row pointers are fetched once per row, so the inner loop does little beyond reading
            // the grids. It tests the ponding as it stands after the lake steps.
            const double* code = codes.get()[r];
            const double* p = ponding.get()[r];
            const double* e = evaporation.get()[r];
            const double* q = rain.get()[r];
            const double* c1 = tracer[1]->get()[r];
            const double* c2 = tracer[2]->get()[r];
            const double* c3 = tracer[3]->get()[r];
            for (int c = 1; c <= kSide; ++c)
                if (code[c] == 1 && p[c] > 0) sum += p[c] + e[c] + q[c] + c1[c] + c2[c] + c3[c];
        }
    auto t3 = std::chrono::steady_clock::now();

    // Counts all cells, wet or dry, and serves as divisor for both times: 2000 x 2000 x 5 = 2e7,
    // so 0.2 s would be 10 ns per cell and step.
    const double cells = static_cast<double>(kSide) * kSide * kSteps;
    const double balance = Seconds(t0, t1) / cells * 1e9, pass = Seconds(t2, t3) / cells * 1e9;
    std::printf("lake balance: %.2f ns per cell and step (%d x %d cells, %d tracers, %d steps)\n", balance, kSide, kSide,
                kTracers, kSteps);
    std::printf("one pass over its grids: %.2f ns per cell (checksum %g)\n", pass, sum);
    std::printf("ratio: %.2f (volume %g m3, level %g m)\n", balance / pass, lake.Volume(), lake.Level());
    std::filesystem::remove_all(dir);
    return 0;
}
