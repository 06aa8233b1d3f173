// The radiation correction on a 2000 x 2000 DEM, per sub-interval: the shading sweep against a
// streaming pass over the same grids (and against a plain trace of one line after the other), and
// the incidence pass on one thread and on eight threads.
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/gridregistry.h"
#include "meteo/expokorr.h"
#include "bench/bench_settings.h"

namespace {

// Measures the radiation correction on an analytic terrain whose slope and aspect are derived from
// the same formula. The streaming pass is timed first on 1 and 8 threads, because all later times
// are printed as multiples of it. The shading sweep is then called directly on arrays in the
// sweep's frame for three sun azimuths, without the model class. After that expokorrklasse runs
// whole computing steps, whose time is divided by the number of sub-intervals. The slowest sweep
// and the 8-thread incidence pass supply the two RESULT lines.
constexpr int kN = 2000;
constexpr double kCell = 25;
constexpr double kPi = 3.14159265358979323846;

// One contiguous block with a pointer to each row, as the registry expects a double**. The extra
// row and column let subscripts run from 1 to kN. The row pointers refer to the object's own data,
// and a copy would still point into the original, so it is passed by reference.
struct Grid {
    explicit Grid(double v) : data(static_cast<std::size_t>(kN + 1) * (kN + 1), v), rows(kN + 1) {
        for (int r = 0; r <= kN; ++r) rows[r] = data.data() + static_cast<std::size_t>(r) * (kN + 1);
    }
    double** get() { return rows.data(); }
    std::vector<double> data;
    std::vector<double*> rows;
};

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Returns the shortest of several runs, since interruptions by other processes only ever lengthen
// one. f has to do the same work in each call.
template <typename F>
double Best(int repeats, F f) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::fmin(best, Seconds(t0));
    }
    return best;
}

double Terrain(double x, double y) {
    // a few hills and a ridge over a plain
    const double hills[4][4] = {{12000, 30000, 1500, 4000}, {35000, 15000, 2200, 6000}, {25000, 40000, 900, 2500},
                                {40000, 42000, 1800, 5000}};
    double z = 300 + 400 * std::sin(x / 7000) * std::cos(y / 9000);
    for (const auto& h : hills) {
        const double dx = x - h[0], dy = y - h[1];
        // A bell-shaped hill with the row's values as centre x, centre y, height and width. The
        // first adds 1500 m at its centre and 1500 * exp(-0.5), about 910 m, at a distance of 4000
        // m.
        z += h[2] * std::exp(-(dx * dx + dy * dy) / (2 * h[3] * h[3]));
    }
    return z;
}

// The plain trace: one line after the other from the sun-facing row, in the sweep's frame.
void TracePerLine(const teval::meteo::SweepFrame& f, const std::vector<double>& z, std::vector<unsigned char>& s) {
    // Line j starts in row 0 and stands in column j + shift[i] in row i. Two lines never share a
    // cell of the same row, so no cell is written twice.
    for (int j = 0; j < f.cols; ++j) {
        double level = z[static_cast<std::size_t>(j)];
        for (int i = 1; i < f.rows; ++i) {
            const int c = j + f.shift[static_cast<std::size_t>(i)];
            // Ending the line here relies on shift not decreasing with i: a line that has left the
            // frame does not come back.
            if (c >= f.cols) break;
            level -= f.drop;
            const double e = z[static_cast<std::size_t>(i) * f.cols + c];
            // level is the height of the shadow edge, which sinks by drop per row. With a start of
            // 500 and a drop of 9 it is 491 in row 1: a cell of 480 is shaded and the edge goes on
            // to 482, where a cell of 485 is lit and becomes the new edge. Equal height counts as
            // lit.
            if (e < level) {
                s[static_cast<std::size_t>(i) * f.cols + c] = 1;
            } else {
                s[static_cast<std::size_t>(i) * f.cols + c] = 0;
                level = e;
            }
        }
    }
}

}  // namespace

int main() {
    Grid zones(1), dem(0), slope(0), aspect(0), temperature(5);
    for (int r = 1; r <= kN; ++r)
        for (int c = 1; c <= kN; ++c) {
            // Coordinates of the cell centre. Row 1 is the northern edge, so y falls as r grows:
            // 49987.5 m in row 1, 12.5 m in row 2000.
            const double x = (c - 0.5) * kCell, y = (kN - r + 0.5) * kCell;
            dem.get()[r][c] = Terrain(x, y);
            // Central difference over 2 m of the formula itself, not between neighbouring cells,
            // so the gradient does not depend on the cell size.
            const double gx = (Terrain(x + 1, y) - Terrain(x - 1, y)) / 2;
            const double gy = (Terrain(x, y + 1) - Terrain(x, y - 1)) / 2;
            slope.get()[r][c] = std::atan(std::hypot(gx, gy)) * 180 / kPi;
            // Direction of descent, clockwise from north. Ground rising to the east (gx = 1, gy =
            // 0) gives -90, which the next line turns into 270: the slope faces west.
            const double a = std::atan2(-gx, -gy) * 180 / kPi;
            aspect.get()[r][c] = a < 0 ? a + 360 : a;
        }
    GridRegistry registry;
    // The registry entry takes the bare pointer, so the grids have to live as long as the registry
    // is used.
    auto add = [&](const char* name, Grid& g) {
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = std::string(name) + ".asc";
        registry[i].Grid = g.get();
    };
    add("zones", zones);
    add("[elevation_model]", dem);
    add("slope_angle", slope);
    add("slope_aspect", aspect);
    add("temperature", temperature);
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zoneRecords(2);
    // Every row reaches from column 1 to kN, so no cell is left out.
    std::vector<RowExtent> extents(kN + 1, RowExtent{1, kN});
    const std::string dir = std::filesystem::temp_directory_path() / "teval_bench_radiation";
    std::filesystem::create_directories(dir);
    std::ostringstream sink;
    diagnostics_stream ds("/dev/null", 0, sink);
    SubModelSettings s;
    s.Messages = &ds;
    SquareOneZoneSettings(s, &registry, zoneIndex.data(), zoneRecords.data(), extents.data(), kN, kCell);
    s.Latitude = 47.5;
    s.Longitude = 15;
    s.ReferenceMeridian = 15;
    s.End.year = 2100;
    const int splittings = 8;
    // Each method gets its own control file, closed before the module is built from it. The
    // settings s are shared, and only ControlFile changes between calls.
    auto make = [&](int method) {
        s.ControlFile = dir + "/run" + std::to_string(method) + ".ctl";
        std::ofstream(s.ControlFile) << "[radiation_correction]\n1\n60\n" << method
                                     << "\ntk.asc\n0\n2\nf.asc\n0\nshadow.asc\n0\n1\n" << splittings << "\n";
        int status = 0;
        auto k = std::make_unique<expokorrklasse>(status, s);
        if (status) std::printf("construction failed with %d\n", status);
        return k;
    };

    // the streaming reference: every cell of two grids read, one written
    Grid out(0);
    auto stream = [&]() {
#pragma omp parallel for schedule(static)
        for (int r = 1; r <= kN; ++r) {
            const double* a = dem.get()[r];
            const double* b = slope.get()[r];
            double* o = out.get()[r];
            // Three doubles for each of 4 million cells, 96 MB per pass.
            for (int c = 1; c <= kN; ++c) o[c] = a[c] * 0.5 + b[c];
        }
    };
    const int maxThreads = 8;
    omp_set_num_threads(1);
    const double stream1 = Best(5, stream);
    omp_set_num_threads(maxThreads);
    const double stream8 = Best(5, stream);
    std::printf("streaming pass: %.2f ms on 1 thread, %.2f ms on %d threads\n", stream1 * 1e3, stream8 * 1e3, maxThreads);

    double sweepWorst = 0, incidence8 = 0;
    // the sweep of one sub-interval, serial as in the model
    omp_set_num_threads(1);
    // A copy without the unused row and column 0: cell (r, c) moves to (r - 1) * kN + c - 1, so
    // (1, 1) is at 0 and (2, 1) at 2000.
    std::vector<double> z(static_cast<std::size_t>(kN) * kN);
    for (int r = 1; r <= kN; ++r)
        for (int c = 1; c <= kN; ++c) z[static_cast<std::size_t>(r - 1) * kN + c - 1] = dem.get()[r][c];
    for (double azDeg : {180.0, 100.0, 250.0}) {
        const double phi = azDeg * kPi / 180, h = 20 * kPi / 180;
        const teval::meteo::SweepFrame f = teval::meteo::MakeSweepFrame(phi, h, kN, kN, kCell);
        std::vector<double> fz(z.size()), rowStart(static_cast<std::size_t>(f.cols)), colStart(static_cast<std::size_t>(f.rows));
        // Turns the terrain into the sweep's frame outside the timed part, so that sweep and trace
        // cover only the shading itself; whole includes this work. Frame row 0 and frame column 0
        // are also kept separately as arguments of ShadeFrame, and the corner cell goes into both.
        for (int i = 0; i < f.rows; ++i)
            for (int j = 0; j < f.cols; ++j) {
                int r = 0, c = 0;
                teval::meteo::FrameCell(f, i, j, r, c);
                fz[static_cast<std::size_t>(i) * f.cols + j] = dem.get()[r][c];
                if (i == 0) rowStart[static_cast<std::size_t>(j)] = dem.get()[r][c];
                if (j == 0) colStart[static_cast<std::size_t>(i)] = dem.get()[r][c];
            }
        std::vector<unsigned char> shadow(z.size(), 0);
        const double sweep = Best(3, [&] { teval::meteo::ShadeFrame(f, fz, rowStart, colStart, shadow); });
        const double trace = Best(3, [&] { TracePerLine(f, fz, shadow); });
        const double whole = Best(2, [&] { teval::meteo::ShadowOfGrid(phi, h, kN, kN, kCell, z, {}); });
        // The sweep runs serially, so it is set against the 1-thread streaming time.
        sweepWorst = std::fmax(sweepWorst, sweep / stream1);
        std::printf("azimuth %3.0f: sweep %.2f ms = %.2fx streaming (plain per-line trace %.2fx; with the frame built "
                    "and mapped back %.2fx)\n",
                    azDeg, sweep * 1e3, sweep / stream1, trace / stream1, whole / stream1);
    }

    // the computing step of the model: 8 sub-intervals around noon; without shading the incidence
    // pass (with the shadow reset) is what each sub-interval costs
    for (int method : {3, 1}) {
        auto k = make(method);
        for (int threads : {1, maxThreads}) {
            omp_set_num_threads(threads);
            k->Step(0, 13, 21, 3, 2020);  // the first one prepares the cells
            const double step = Best(3, [&] { k->Step(0, 13, 21, 3, 2020); });
            // A step covers all 8 sub-intervals, so 40 ms per step means 5 ms each.
            const double per = step / splittings;
            // Compares equal thread counts, so the ratio shows the cost of the work and not the
            // gain from threads.
            const double ref = threads == 1 ? stream1 : stream8;
            if (method == 3 && threads == maxThreads) incidence8 = per / ref;
            std::printf("%s, %d thread%s: %.2f ms per sub-interval = %.2fx streaming on as many threads\n",
                        method == 3 ? "incidence pass (no shading)" : "sub-interval with shading", threads,
                        threads == 1 ? "" : "s", per * 1e3, per / ref);
        }
        k->DeleteModule();
    }
    // Missed targets are only printed; the program still returns 0.
    std::printf("RESULT shading sweep: %.2fx the streaming pass (slowest azimuth), target at most 5x: %s\n", sweepWorst,
                sweepWorst <= 5 ? "met" : "NOT met");
    std::printf("RESULT incidence pass, %d threads: %.2fx the streaming pass, target at most 2x: %s\n", maxThreads,
                incidence8, incidence8 <= 2 ? "met" : "NOT met");
    std::filesystem::remove_all(dir);
    return 0;
}
