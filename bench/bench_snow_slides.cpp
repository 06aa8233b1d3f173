// The snow slide pass over 2000 x 2000 cells of a synthetic hillslope landscape, in ns per cell, and its
// ratio to one row-major pass that reads and writes the same grids; the elevation order (sorted once
// at set-up) is timed on its own.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "snow/snow_slides.h"

namespace {

// Times the slide pass against a plain loop over the same memory. The landscape is built once,
// ElevationOrder lists its cells, PrepareSlidePlan turns that list into a plan, and each SlidePass
// then works from the plan, so the calls have to come in this order. The mass grids are refilled
// before every pass, outside the timing, and the plain loop runs on what the slide pass left
// behind.
constexpr int kN = 2000;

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

}  // namespace

int main() {
    // Each grid takes 2001 x 2001 doubles, about 32 MB, so the fourteen together need roughly 450
    // MB.
    Grid zone(1), dem(0), slope(0), f0(0.25), f1(0.25), f2(0.25), f3(0.25), maxDep(2), total(0), solid(0), liquid(0),
        input(0), mobile(0), deposition(0);
    for (int r = 1; r <= kN; ++r)
        for (int c = 1; c <= kN; ++c) {
            dem.get()[r][c] = 3000 - 0.5 * r - 0.3 * c + 40 * std::sin(r / 37.0) * std::cos(c / 23.0);
            // Slopes range from 20 to 45. They exceed 30 where the sine's magnitude is above 0.4,
            // which is about three quarters of the cells.
            slope.get()[r][c] = 20 + 25 * std::fabs(std::sin((r + c) / 50.0));
            zone.get()[r][c] = c <= kN / 2 ? 1 : 2;
        }
    std::vector<int> rows, cols;
    auto t0 = std::chrono::steady_clock::now();
    teval::snow::ElevationOrder(zone.get(), dem.get(), kN, kN, -9999, rows, cols);
    const double sortSec = Seconds(t0);
    // Holds only pointers into the grids above, so those must live as long as it is used.
    teval::snow::SlideGrids g;
    g.nrows = g.ncols = kN;
    g.zone = zone.get();
    g.slope = slope.get();
    double** fr[4] = {f0.get(), f1.get(), f2.get(), f3.get()};
    for (int k = 0; k < 4; ++k) g.fraction[k] = fr[k];
    g.maxDeposition = maxDep.get();
    g.total = total.get();
    g.solid = solid.get();
    g.liquid = liquid.get();
    g.inputMass = input.get();
    g.mobileMass = mobile.get();
    g.deposition = deposition.get();
    teval::snow::SlidePlan plan;
    teval::snow::PrepareSlidePlan(g, rows, cols, 30, plan);
    const int passes = 5;
    double slideSec = 0, plainSec = 0, check = 0;
    for (int p = 0; p < passes; ++p) {
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c) {
                // Solid and liquid add up to the total, 90 + 10 = 100, and every slide pass starts
                // from the same snow.
                solid.get()[r][c] = 90;
                liquid.get()[r][c] = 10;
                total.get()[r][c] = 100;
            }
        t0 = std::chrono::steady_clock::now();
        teval::snow::SlidePass(g, plan, 0.05);
        slideSec += Seconds(t0);
        // the same grids read and written once in row-major order
        t0 = std::chrono::steady_clock::now();
        for (int r = 1; r <= kN; ++r) {
            const double* s = slope.get()[r];
            double *t = total.get()[r], *so = solid.get()[r], *li = liquid.get()[r];
            double *in = input.get()[r], *mo = mobile.get()[r], *de = deposition.get()[r];
            for (int c = 1; c <= kN; ++c) {
                // The four fractions sum to 1, so w changes no result; they are added up here to
                // make the loop read those grids too. The formulas below likewise serve memory
                // traffic and do not model a slide.
                const double w = f0.get()[r][c] + f1.get()[r][c] + f2.get()[r][c] + f3.get()[r][c];
                in[c] = s[c] > 30 ? t[c] * 0.05 * w : 0.0;
                mo[c] = in[c] + de[c] * maxDep.get()[r][c];
                de[c] = 0.5 * mo[c];
                t[c] += de[c];
                li[c] = t[c] * 0.1;
                so[c] = t[c] - li[c];
            }
        }
        plainSec += Seconds(t0);
        // Printed at the end, so the compiler cannot drop the plain loop's work as unused.
        check += total.get()[kN / 2][kN / 2];
    }
    const double cells = static_cast<double>(kN) * kN * passes;
    std::printf("snow slides, %d x %d cells: elevation order %.2f s once; slide pass %.1f ns per cell, one row-major "
                "pass over the same grids %.1f ns per cell, ratio %.1f (check %.3g)\n",
                kN, kN, sortSec, slideSec / cells * 1e9, plainSec / cells * 1e9, slideSec / plainSec, check);
    return 0;
}
