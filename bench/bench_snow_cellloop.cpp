// The snow model's step over 1000 x 1000 cells: degree-day melt (method 1), the energy balance
// under cold air (method 5, where the surface temperature search runs in every cell) and degree-day
// melt with 30 % glacier cells (static glacier, method 1) in warm air, cells per second on one thread
// and on eight, their ratio, and the heap allocations made during the steps.
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/gridregistry.h"
#include "snow/snowmod.h"
#include "tests/common/submodelbasin.h"

#include "bench/bench_allocations.h"

namespace {

// Measures how many cells per second the snow model steps through. Run builds one measurement from
// scratch: it writes the control file from Section, registers the input grids by name, constructs
// the model, runs one untimed step and then times four more. main calls it with one and with eight
// threads for each case, so both counts start from the same inputs, and prints the two speeds,
// their ratio and the allocation counts. The registry is handed bare row pointers, so the grids
// have to outlive the model.
constexpr int kN = 1000;

// Cells are addressed from 1 to kN in both directions, which leaves row 0 and column 0 as padding.
// Pass it by reference: the row pointers of a copy would still point into the source's buffer.
struct Grid {
    explicit Grid(double v) : data(static_cast<std::size_t>(kN + 1) * (kN + 1), v), rows(kN + 1) {
        for (int r = 0; r <= kN; ++r) rows[r] = data.data() + static_cast<std::size_t>(r) * (kN + 1);
    }
    double** get() { return rows.data(); }
    std::vector<double> data;
    std::vector<double*> rows;
};

std::string Section(int method) {
    std::string t = "[snow_model]\n1\n60\n" + std::to_string(method) +
                    "\n1.0\n0.5\n0.0\n0.1\n0.5\n3\n2\n0.5\n0.01\n1.5\n3.5\n0.45\n0.9\n"
                    "r\n0\nr 0\ns\n0\ns 0\nd\n0\nd 0\na\n0\na 0\nal 0\no\n0\no 0\nm\n0\nm 0\nso\n0\nli\n0\nst 0\nto\n0\n0\n";
    // The section holds one entry per line without keys, so the order of lines matters and this
    // block goes last. Of the two methods used here, 5 gets it and 1 does not.
    if (method > 4)
        t += "snowtemp\n0\nst 0\nsu\n0\nsu 0\ni\n0\ni 0\nmo\n0\nmo 0\nde\n0\nde 0\n55\n1\n30\n0.01\n1\n1\n1\n";
    return t;
}

const char* const kIceFirn =
    "[ice_firn]\n1\n7\n5\n3.5\n1.5\n0.004\n0.012\n0.002\n0.008\n40\n150\n20\n0\n0\n0\n"
    "f\n0\nf.zon 0\ni\n0\ni.zon 0\ng.zon 0\n";

double Run(int method, int threads, long long& allocs, bool glacier = false) {
    const std::string dir = std::filesystem::temp_directory_path() / "teval_bench_snow";
    std::filesystem::create_directories(dir);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the model is given the path. Each call overwrites the previous section.
    std::ofstream(dir + "/run.ctl") << "[general]\n1\n" << Section(method) << (glacier ? kIceFirn : "");
    diagnostics_stream ds(dir + "/diag.xml", 1);
    GridRegistry registry;
    Grid zones(1), dem(1500), rel(1), landuse(1), precip(0.5), temp(-6), wind(3), rh(0.6), rad(0), cloud(0.5);
    auto add = [&](const char* name, Grid& g) {
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name;
        registry[i].Grid = g.get();
    };
    add("zones", zones);
    add("elevation", dem);
    add("RelCellArea", rel);
    add("landuse1", landuse);
    add("precipitation", precip);
    add("temperature", temp);
    add("wind_speed", wind);
    add("air_humidity", rh);
    add("AspectCorrectedGlobalRadiation", rad);
    add("cloudiness", cloud);
    // Declared outside the branch because the registry receives its row pointers, which must stay
    // valid while the model steps.
    Grid share(0);
    if (glacier) {
        // every third or so cell is glacier ice; the air is warm, so the glacier cells melt ice
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c) {
                // Over ten neighbouring columns the last digit takes each value once and three
                // values pass, so a row has exactly 300 glacier cells. In row 1, column 1 gives 10
                // % 10 = 0, ice, and column 2 gives 13 % 10 = 3, no ice.
                share.get()[r][c] = (r * 7 + c * 3) % 10 < 3 ? 1.0 : 0.0;
                temp.get()[r][c] = 4;
            }
        add("zonegrid_soilmodel", zones);
        add("ice_firn", share);
    }
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zoneRecords(2);
    zoneRecords[1].zonenwert = 1;
    std::vector<RowExtent> extents(kN + 1, RowExtent{1, kN});
    SubModelSettings s;
    testsupport::SetBasinSettings(s, &ds, &registry, zoneIndex.data(), zoneRecords.data(), 1, extents.data(), kN, kN,
                                  100);
    s.ControlFile = dir + "/run.ctl";
    s.MessageInterval = 0;
    s.Latitude = 47;
    s.End.year = 2100;
    s.OutputDirectory = dir + "/";
    int status = 0;
    schneemodellklasse snow(status, s);
    if (status) {
        std::fprintf(stderr, "snow model set-up failed with %d\n", status);
        std::exit(1);
    }
    snow.ConnectCanopySnow(0);
    // Set before the warm-up, so that the first step with this thread count is not timed.
    omp_set_num_threads(threads);
    snow.Step(0, 0, 10, 1, 2001);  // warm-up: the pack forms
    const int steps = 4;
    // Holds the counter's starting value for now; the difference replaces it once the clock has
    // been read, and DeleteModule comes after both readings.
    allocs = allocations.load();
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 1; k <= steps; ++k) snow.Step(0, k, 10, 1, 2001);
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    allocs = allocations.load() - allocs;
    snow.DeleteModule();
    // Four steps over a million cells in 0.5 s give 8 million cells per second.
    return static_cast<double>(kN) * kN * steps / sec;
}

}  // namespace

int main() {
    std::printf("snow cell loop, %d x %d cells, %d threads available\n", kN, kN, omp_get_num_procs());
    for (int method : {1, 5}) {
        long long a1 = 0, a8 = 0;
        const double one = Run(method, 1, a1);
        const double eight = Run(method, 8, a8);
        std::printf("method %d (%s): %.3g cells/s on 1 thread, %.3g on 8 threads, ratio %.2f; heap allocations "
                    "during the steps: %lld and %lld\n",
                    method, method == 1 ? "degree-day" : "energy balance, cold", one, eight, eight / one, a1, a8);
    }
    long long a1 = 0, a8 = 0;
    const double one = Run(1, 1, a1, true);
    const double eight = Run(1, 8, a8, true);
    std::printf("method 1 with 30 %% glacier cells, warm: %.3g cells/s on 1 thread, %.3g on 8 threads, ratio %.2f; heap "
                "allocations during the steps: %lld and %lld\n",
                one, eight, eight / one, a1, a8);
    return 0;
}
