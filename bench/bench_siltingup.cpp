// The silting-up step over 1000 x 1000 tilled cells under rain, with the parameters of the section
// (method 2) and with user formulas restating them (method 3): cells per second on one thread and on
// eight, the ratio of each, and the cost of a cell of method 3 against one of method 2.
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/gridregistry.h"
#include "lateral/siltingup.h"
#include "tables/landuse.h"
#include "tables/soiltable.h"
#include "tests/common/submodelbasin.h"
#include "tests/meteo/standard_grids.h"

namespace {

constexpr int kN = 1000;

// Returns the control file section for one method. The two variants share the first lines and
// differ only in what follows them: eight numbers or a block of formulas.
std::string Section(int method) {
    std::string t = "[SiltingUpModel]\n1\n60\n" + std::to_string(method) +
                    "\nsdisp 2001\nqdsu 4001\nsd\n0\nrp\n0\nke\n0\nts\n0\nqd\n0\n1\n0.5\n0\n";
    if (method == 2) t += "10\n0.5\n0.52\n-0.64\n2\n-1.03\n0.7\n-0.19\n";
    // The comparisons act as switches of 0 or 1 and also guard the functions. For P = 0 the
    // logarithm gets 0 + 1 and its term is multiplied by 0; for O = 0 the power gets the base 1
    // instead of 0.
    if (method == 3)
        t += "SiltingUpExpressions\n{\n X = A;\n Y = B * K^C * (100*L)^D;\n"
             " W = (P > 0.05) * (P < 76.2) * (11.89 + 8.73 * LOG10(P + (P <= 0.05))) + (P >= 76.2) * 28.33;\n"
             " Z = (O > 0) * E * (100*L)^F * K^G * (O + (O <= 0))^H;\n V = (Y + (X - Y) * EXP(-Z * Q)) * R / 60;\n}\n";
    return t;
}

// Sets up the basin anew for each call, times three steps and returns cells per second. Ends the
// program if the model cannot be set up.
double Run(int method, int threads) {
    const std::string dir = std::filesystem::temp_directory_path() / "teval_bench_siltingup";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/run.ctl") << "[general]\n1\n" << Section(method);
    diagnostics_stream ds(dir + "/diag.xml", 1);
    GridRegistry registry;
    // The registry keeps raw row pointers into these grids. Holding them by unique_ptr leaves each
    // grid in place when the vector grows.
    std::vector<std::unique_ptr<meteotest::TestGrid>> grids;
    // Registers a constant grid under the name and returns its rows, so that the caller can
    // overwrite the cells later.
    auto add = [&](const std::string& name, double value) {
        grids.push_back(std::make_unique<meteotest::TestGrid>(kN, kN, value));
        meteotest::TestGrid& g = *grids.back();
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name;
        registry[i].Grid = g.get();
        return g.get();
    };
    add("zones", 1);
    add("[elevation_model]", 500);
    add("RelCellArea", 1);
    add("landuse1", 1);
    double** cover = add("vegetation_coverage_degree1", 0.3);
    double** soil = add("soil_types", 1);
    add("SurfStorSiltingUp", 0);
    double** rain = add("precipitation", 0);
    // Entry 0 carries the number of entries in its code, and the real entries start at 1; the soil
    // table below follows the same pattern.
    std::vector<LanduseTableEntry> landuse(2);
    landuse[0].code = 1;
    landuse[1].ParseBracedEntry(&ds,
                                "1 field { method = VariableDayCount; RootDist = 1; TReduWet = .9; HReduDry = 3; "
                                "JulDays = 1 120 366; Albedo = .2 .2 .2; rsc = 80 80 80; LAI = 1 2 1; "
                                "Z0 = .02 .02 .02; VCF = .3 .5 .3; RootDepth = .2 .2 .2; AltDep = 0 0 0; "
                                "SoilTillage = 10 100 250; SR_ResidCovrg = .1 .2 .1; }",
                                "VariableDayCount");
    std::vector<SoilTableEntry> soils(3);
    soils[0].code = 2;
    // The same eight values as in the section for method 2. Change both together, or the soils and
    // the section no longer agree.
    const double su[8] = {10, 0.5, 0.52, -0.64, 2, -1.03, 0.7, -0.19};
    for (int k = 1; k <= 2; ++k) {
        // The fractions of sand, silt and clay add up to 1 for each soil.
        soils[static_cast<std::size_t>(k)].sand = k == 1 ? 0.4 : 0.75;
        soils[static_cast<std::size_t>(k)].silt = k == 1 ? 0.4 : 0.15;
        soils[static_cast<std::size_t>(k)].clay = k == 1 ? 0.2 : 0.1;
        for (int p = 0; p < 8; ++p) soils[static_cast<std::size_t>(k)].SU_PAR[static_cast<std::size_t>(p + 1)] = su[p];
    }
    for (int r = 1; r <= kN; ++r)
        for (int c = 1; c <= kN; ++c) {
            // Replaces the constant cover with values from 0 to 0.599.
            cover[r][c] = 0.001 * ((r + c) % 600);
            // Soil 2 lies where row and column are both odd, a quarter of the cells; soil 1 lies
            // elsewhere.
            soil[r][c] = 1 + (r * c) % 2;
        }
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zoneRecords(2);
    zoneRecords[1].zonenwert = 1;
    zoneRecords[1].rel = 1;
    std::vector<RowExtent> extents(kN + 1, RowExtent{1, kN});
    StatisticLinkTable links;
    SubModelSettings s;
    testsupport::SetBasinSettings(s, &ds, &registry, zoneIndex.data(), zoneRecords.data(), 1, extents.data(), kN, kN,
                                  100);
    s.ControlFile = dir + "/run.ctl";
    s.MessageInterval = 0;
    s.End.year = 2100;
    s.OutputDirectory = dir + "/";
    s.LanduseTable = &landuse;
    s.SoilTable = &soils;
    s.Links = links.Entries();
    s.LinkCount = links.Count();
    int status = 0;
    siltingupclass model(status, s);
    // A non-zero status stops the program, since a rate measured on a model that failed to set up
    // would mean nothing.
    if (status) {
        std::fprintf(stderr, "silting-up set-up failed with %d\n", status);
        std::exit(1);
    }
    model.SetRainInput(false);
    // Set after the constructor, so the thread count chosen here applies to the steps.
    omp_set_num_threads(threads);
    // Rain from 0 to 9.99, shifted by k so that each step meets a new pattern: cell (1, 1) gets
    // 0.11 for k = 1. Each column has exactly one dry cell.
    auto shower = [&](int k) {
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c) rain[r][c] = 0.01 * ((r + 3 * c + 7 * k) % 1000);
    };
    shower(0);
    model.Step(0, 0, 11, 1, 2021);  // warm-up
    const int steps = 3;
    // Adds up the model steps alone; filling the rain grid stays outside the clock.
    double sec = 0;
    for (int k = 1; k <= steps; ++k) {
        shower(k);
        const auto t0 = std::chrono::steady_clock::now();
        model.Step(0, k, 11, 1, 2021);
        sec += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    model.DeleteModule();
    return static_cast<double>(kN) * kN * steps / sec;
}

}  // namespace

// Without an argument, or with one that is not a number, both methods run. A number other than 2
// or 3 prints the heading only.
int main(int argc, char** argv) {
    // a method as the argument runs that one alone (for profiles)
    const int only = argc > 1 ? std::atoi(argv[1]) : 0;
    std::printf("silting-up step, %d x %d tilled cells under rain, %d threads available\n", kN, kN,
                omp_get_num_procs());
    // Indexed by the method number, so places 0 and 1 stay unused.
    double single[4] = {0, 0, 0, 0};
    for (int method : {2, 3}) {
        if (only && method != only) continue;
        const double one = Run(method, 1);
        const double eight = Run(method, 8);
        single[method] = one;
        std::printf("method %d: %.3g cells/s on 1 thread, %.3g on 8 threads, speed-up %.2f\n", method, one, eight,
                    eight / one);
    }
    // Rates are the inverse of cost, so method 2 stands on top: 2e7 against 5e6 cells/s means a
    // cost of 4. With one method alone the other rate is 0, hence the condition.
    if (!only) std::printf("a cell of method 3 (user formulas) costs %.1f cells of method 2\n", single[2] / single[3]);
    return 0;
}
