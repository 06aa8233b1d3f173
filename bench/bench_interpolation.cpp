// The step of the meteorological interpolation: inverse distances from 100 stations onto
// 1000 x 1000 cells and the zone statistics of the step, with 1 thread as the reference and 8
// threads; cells x stations per second, the speed-up, and the memory allocations made during a step
// (none are expected once the first step has sized its tables). Then the bicubic spline of a 10 x 10
// station mesh on the same cells against inverse distances from the same stations, and the regional
// superposition of the two grids over two regions, 1 against 8 threads.
// usage: bench_interpolation [steps per measurement (5)] [directory ($TMPDIR or /tmp)]
#include <omp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/gridregistry.h"
#include "meteo/meteoint.h"
#include "meteo/superposition.h"
#include "tests/common/submodelbasin.h"
#include "tests/meteo/standard_grids.h"

namespace {

// Times steps of the interpolation and superposition modules on synthetic stations: main writes
// control and station files into a temporary directory, builds the modules from them and repeats a
// step for one fixed date. Before each timed loop the thread count is set and one untimed step
// runs. The 1-thread output grids of the first and last part are kept and compared exactly with
// the 8-thread ones. The replaced operator new feeds this counter, which main reads around the
// timed loop of the first part. The last part takes the mesh grids of the second as input, so it
// must follow.
std::atomic<long> allocations{0};

constexpr int kRows = 1000, kCols = 1000, kStations = 100;
// 1000 cells of 100 m make a square of 100 km: x runs from 3500000 to 3600000 and y from 5300000
// to 5400000, and the stations of both parts are placed inside it.
constexpr double kXll = 3500000, kYll = 5300000, kCell = 100;

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// std::exit runs no destructors of main's locals and skips the remove_all at the end, so after a
// failure the temporary directory and its input files stay on disk.
void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_interpolation: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

// Counts calls, not bytes. Worker threads allocate through it too, hence the atomic; relaxed order
// is enough because only the total matters. Direct malloc calls and over-aligned allocations do
// not pass through here.
void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for lack of memory, so a request for 0 bytes
    // asks for 1.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The memory comes from malloc above, so both the plain and the sized form have to give it back
// with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    // atoi yields 0 for text that is no number; the lower limit of 1 matters because the step
    // count later divides the measured time.
    const int steps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* tmp = argc > 2 ? argv[2] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string dir = std::string(tmp) + "/bench_interpolation_XXXXXX";
    // mkdtemp replaces the six X in the buffer itself, so dir holds the real directory name from
    // here on.
    if (!mkdtemp(dir.data())) Fail("cannot create a directory below " + std::string(tmp));

    // stations spread over the basin with a fixed pseudo-random sequence
    std::ostringstream alt, xs, ys, row;
    // 17 significant digits bring a double back unchanged from text. With the default of 6, the
    // coordinate 3512345.6 would be written as 3.51235e+06 and the station would move by more than
    // 4 m.
    alt.precision(17), xs.precision(17), ys.precision(17), row.precision(17);
    alt << "YY MM DD HH", xs << "YY MM DD HH", ys << "YY MM DD HH", row << "2000 1 1 0";
    uint32_t seed = 4711;
    auto next = [&] {
        // The product wraps modulo 2^32, which is defined for unsigned integers. The lower 8 bits
        // are dropped and the other 24 divided by 2^24, so the result lies in [0, 1), at most
        // 16777215/16777216.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / 16777216.0;
    };
    // Each station draws three numbers in a fixed order: x, y, value. A further draw inside the
    // loop would change all stations after it and make timings incomparable with earlier runs.
    for (int k = 0; k < kStations; ++k) {
        alt << " " << 200 + 20 * k;
        xs << " " << kXll + next() * kCols * kCell;
        ys << " " << kYll + next() * kRows * kCell;
        row << " " << -5 + 30 * next();
    }
    {
        // The end of this block closes both streams, so the files are written out before the
        // module is built from them.
        std::ofstream st(dir + "/stations.txt");
        st << "benchmark stations\n" << alt.str() << "\n" << xs.str() << "\n" << ys.str() << "\nnames\n";
        st << row.str() << "\n";
        std::ofstream ctl(dir + "/run.ctl.intern");
        ctl << "[temperature]\n1\n"
            << dir << "/stations.txt\nnone\ntemperature.asc\n0\n1\nt.sta 1\n9999\n2\n0.5\n"
            << "1e7\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
        if (!st || !ctl) Fail("cannot write the input files in " + dir);
    }

    meteotest::StandardGrids basin(kRows, kCols, kXll, kYll, kCell);
    std::ostringstream console;
    diagnostics_stream ds(dir + "/diag.xml", 0, console);
    MeteoInputSettings s = basin.Settings(&ds, dir + "/run.ctl.intern");
    s.MessageInterval = 0;  // no progress lines
    s.OutputDirectory = dir + "/";
    // Starts as a failure code, so that only a constructor that sets it to 0 counts as successful.
    int status = -1;
    meteointerpol input(status, s, "temperature", 0);
    if (status != 0) Fail("the input could not be built (code " + std::to_string(status) + "):\n" + console.str());

    std::printf("%d x %d cells, %d stations, inverse distances, %d steps per measurement\n", kRows, kCols, kStations,
                steps);
    std::vector<double> reference;
    double referenceSeconds = 0, speedUp = 0;
    // The 1-thread pass has to come first: it supplies the grid and the time that the 8-thread
    // pass is measured against.
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        input.InterpolateStep(0, 0, 1, 1, 2000);  // sizes the station tables
        const long before = allocations.load();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < steps; ++i) input.InterpolateStep(0, 0, 1, 1, 2000);
        const double seconds = Seconds(t0, std::chrono::steady_clock::now()) / steps;
        // Read before cells grows below, since the vector's own allocations would otherwise be
        // counted as those of the steps.
        const long allocated = allocations.load() - before;
        std::vector<double> cells;
        // Rows and columns count from 1: the copy takes columns 1 to kCols of each row and leaves
        // out column 0. The end pointer is one past the last column.
        for (int r = 1; r <= kRows; ++r)
            cells.insert(cells.end(), input.GetResultGrid()[r] + 1, input.GetResultGrid()[r] + kCols + 1);
        if (threads == 1) {
            reference = cells;
            referenceSeconds = seconds;
        } else if (cells != reference) {
            // The comparison has no tolerance: a difference in the last bit of one cell ends the
            // run, and so does a NaN, which is unequal to itself.
            Fail("results differ between 1 and " + std::to_string(threads) + " threads");
        } else {
            speedUp = referenceSeconds / seconds;
        }
        // A step handles 1000 x 1000 x 100 = 1e8 pairs of cell and station, so 0.05 s per step
        // would print 2e+09. With 1 thread the speed-up is 1.00 by construction.
        std::printf(
            "threads %d: %.4f s per step, %.3g cells x stations per second, speed-up %.2f, "
            "allocations per step %ld\n",
            threads, seconds, double(kRows) * kCols * kStations / seconds, referenceSeconds / seconds,
            allocated / steps);
    }
    // A missed target changes only this text; the exit code stays 0.
    std::printf("RESULT 8 threads against 1 (with the zone statistics of the step): %.2fx, target at least 5x: %s\n",
                speedUp, speedUp >= 5 ? "met" : "NOT met");
    input.DeleteModule();

    // ---- a 10 x 10 station mesh, 10 km apart: spline (method 7) against inverse distances (method 1) ----
    {
        std::ostringstream a, x, y, v;
        a.precision(17), x.precision(17), y.precision(17), v.precision(17);
        a << "YY MM DD HH", x << "YY MM DD HH", y << "YY MM DD HH", v << "2000 1 1 0";
        for (int q = 0; q < 10; ++q)
            for (int r = 0; r < 10; ++r) {
                // The mesh starts 5 km inside the corner and ends at 5000 + 9 * 10000 = 95000 m,
                // which leaves the same 5 km margin on all four sides.
                const double px = kXll + 5000 + 10000.0 * q, py = kYll + 5000 + 10000.0 * r;
                a << " " << 500;
                x << " " << px;
                y << " " << py;
                v << " " << 10 + 5 * std::sin(px / 20000) * std::cos(py / 30000);
            }
        std::ofstream st(dir + "/mesh.txt");
        st << "benchmark mesh\n" << a.str() << "\n" << x.str() << "\n" << y.str() << "\nnames\n" << v.str() << "\n";
        // Overwrites the control file of the first part. The settings s were made with this path,
        // so both mesh modules can be built from them unchanged.
        std::ofstream ctl(dir + "/run.ctl.intern");
        for (const char* m : {"1", "7"})
            ctl << "[mesh" << m << "]\n" << m << "\n" << dir << "/mesh.txt\nnone\nmesh" << m
                << ".asc\n0\n1\nm.sta 0\n9999\n2\n0.5\n1e7\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
        if (!st || !ctl) Fail("cannot write the mesh files in " + dir);
    }
    int s1 = -1, s7 = -1;
    meteointerpol idw(s1, s, "mesh1", 0), spline(s7, s, "mesh7", 0);
    if (s1 != 0 || s7 != 0) Fail("the mesh inputs could not be built:\n" + console.str());
    auto timeStep = [&](meteointerpol& m, int threads) {
        omp_set_num_threads(threads);
        m.InterpolateStep(0, 0, 1, 1, 2000);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < steps; ++i) m.InterpolateStep(0, 0, 1, 1, 2000);
        return Seconds(t0, std::chrono::steady_clock::now()) / steps;
    };
    std::printf("\n%d x %d cells, a 10 x 10 station mesh\n", kRows, kCols);
    for (int threads : {1, 8}) {
        const double t1 = timeStep(idw, threads), t7 = timeStep(spline, threads);
        std::printf("threads %d: inverse distances %.4f s per step, spline %.4f s per step (%.2f of inverse distances)\n",
                    threads, t1, t7, t7 / t1);
    }

    // ---- the superposition of both grids over two regions (west and east half, a transition column) ----
    {
        meteotest::TestGrid regions(kRows, kCols, 1), weights(kRows, kCols, 1), regions2(kRows, kCols, 0),
            weights2(kRows, kCols, 0);
        // Columns 500 to 1000 become region 2, the rest stays region 1. Column 500 then gets
        // weight 0.5 for region 2 and, through the second pair of grids, 0.5 for region 1.
        for (int r = 1; r <= kRows; ++r)
            for (int c = kCols / 2; c <= kCols; ++c) regions.get()[r][c] = 2;
        for (int r = 1; r <= kRows; ++r) {
            weights.get()[r][kCols / 2] = 0.5;
            regions2.get()[r][kCols / 2] = 1;
            weights2.get()[r][kCols / 2] = 0.5;
        }
        const char* names[] = {"regression_regions", "regression_weights1", "regression_regions2", "regression_weights2"};
        meteotest::TestGrid* grids[] = {&regions, &weights, &regions2, &weights2};
        for (int k = 0; k < 4; ++k) basin.Register(basin.registry.FindFreeIndex(), names[k], *grids[k]);
        std::ofstream ctl(dir + "/sup.ctl.intern");
        ctl << "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\nblend {\n"
            << "entityinputgrid = mesh1; regions = 1 2; weights = 1 0;\n"
            << "entityinputgrid = mesh7; regions = 1 2; weights = 0 1;\n"
            << "outputgrid = blend.asc; writecode = 0; outputtable = blend.sta; statcode = 0;\n}\n";
        // Closing first makes the check below see errors of the final write as well, and the file
        // is complete before RegionalSuperposition is built.
        ctl.close();
        if (!ctl) Fail("cannot write the superposition section in " + dir);
        SubModelSettings sub;
        int zoneIndex[2] = {0, 1};
        testsupport::SetBasinSettings(sub, &ds, &basin.registry, zoneIndex, basin.zoneRecords.data(), 1,
                                      basin.extents.data(), kRows, kCols, kCell);
        sub.ControlFile = dir + "/sup.ctl.intern";
        sub.OutputDirectory = dir + "/";
        sub.MinToIntEnd = 60;
        // Maps a region code to its index, here each code to itself. Entry 0 only fills the place,
        // so the size is the largest code plus 1. The settings take a raw pointer to it, so the
        // vector must not be resized afterwards.
        std::vector<int> regionIndex = {0, 1, 2};
        SuperpositionSettings g;
        g.RegionCount = 2;
        g.RegionIndex = regionIndex.data();
        g.LargestRegionCode = 2;
        for (const char* name : {"mesh1", "mesh7"}) g.InputBounds.emplace_back(name, 9999.0);
        RegionalSuperposition sup(sub, g);
        std::printf("\nsuperposition of 2 grids over 2 regions, %d x %d cells\n", kRows, kCols);
        std::vector<double> first;
        double oneThread = 0;
        for (int threads : {1, 8}) {
            omp_set_num_threads(threads);
            sup.Step(0, 0, 1, 1, 2000);
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < steps; ++i) sup.Step(0, 0, 1, 1, 2000);
            const double seconds = Seconds(t0, std::chrono::steady_clock::now()) / steps;
            std::vector<double> cells;
            for (int r = 1; r <= kRows; ++r)
                cells.insert(cells.end(), sup.Entity(0).Output()[r] + 1, sup.Entity(0).Output()[r] + kCols + 1);
            if (threads == 1) {
                first = cells;
                oneThread = seconds;
            } else if (cells != first) {
                Fail("superposition results differ between 1 and 8 threads");
            }
            std::printf("threads %d: %.4f s per step, %.3g cells per second, speed-up %.2f\n", threads, seconds,
                        double(kRows) * kCols / seconds, oneThread / seconds);
        }
        // Released before the two mesh modules, whose grids are its inputs.
        sup.DeleteModule();
    }
    idw.DeleteModule();
    spline.DeleteModule();
    std::filesystem::remove_all(dir);
    return 0;
}
