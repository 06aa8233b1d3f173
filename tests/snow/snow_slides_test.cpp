// Snow slides on synthetic grids: the computed deposition capacity, the elevation order, mass
// conservation over random DEMs with and without glaciers, a downhill chain with and without a
// deposition limit, the tracers carried with the snow, the edge cases of senders and receivers, and
// zones slid side by side by threads.
#include "snow/snow_slides.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "framework/rowteam.h"

using namespace teval::snow;

namespace {

constexpr double ND = -9999;

struct Grid {
    int rows, cols;
    std::vector<double> data;
    std::vector<double*> ptr;
    Grid(int r, int c, double v = 0) : rows(r), cols(c), data(static_cast<std::size_t>((r + 1) * (c + 1)), v) {
        ptr.resize(static_cast<std::size_t>(r + 1));
        for (int i = 0; i <= r; ++i) ptr[static_cast<std::size_t>(i)] = data.data() + i * (c + 1);
    }
    double** g() { return ptr.data(); }
    double& operator()(int r, int c) { return ptr[static_cast<std::size_t>(r)][c]; }
};

struct Field {
    int rows, cols;
    Grid zone, dem, slope, f[4], maxDep, total, solid, liquid, share, gTotal, gSolid, gLiquid, input, mobile, dep;
    std::vector<int> orderRows, orderCols;
    std::vector<Grid> tracer;  // masses carried with the snow (none: no tracers)
    SlideTracers tracers;
    Field(int r, int c)
        : rows(r), cols(c), zone(r, c, 1), dem(r, c), slope(r, c, 40), f{Grid(r, c), Grid(r, c), Grid(r, c), Grid(r, c)},
          maxDep(r, c, 1e9), total(r, c), solid(r, c), liquid(r, c), share(r, c), gTotal(r, c), gSolid(r, c),
          gLiquid(r, c), input(r, c), mobile(r, c), dep(r, c) {}
    void SetStore(int r, int c, double s, double l) {
        solid(r, c) = s;
        liquid(r, c) = l;
        total(r, c) = s + l;
    }
    void SetGlacierStore(int r, int c, double s, double l) {
        gSolid(r, c) = s;
        gLiquid(r, c) = l;
        gTotal(r, c) = s + l;
    }
    void Run(bool glacier, double minSlope = 30, double frac = 0.1) {
        ElevationOrder(zone.g(), dem.g(), rows, cols, ND, orderRows, orderCols);
        SlideGrids s;
        s.nrows = rows;
        s.ncols = cols;
        s.nodata = ND;
        s.zone = zone.g();
        s.slope = slope.g();
        for (int n = 0; n < 4; ++n) s.fraction[n] = f[n].g();
        s.maxDeposition = maxDep.g();
        s.total = total.g();
        s.solid = solid.g();
        s.liquid = liquid.g();
        if (glacier) {
            s.glacierShare = share.g();
            s.glacierTotal = gTotal.g();
            s.glacierSolid = gSolid.g();
            s.glacierLiquid = gLiquid.g();
        }
        s.inputMass = input.g();
        s.mobileMass = mobile.g();
        s.deposition = dep.g();
        tracers.mass.clear();
        for (Grid& t : tracer) tracers.mass.push_back(t.g());
        if (!tracer.empty()) s.tracers = &tracers;
        SlidePass(s, orderRows, orderCols, minSlope, frac);
    }
    void AddTracers(int n) {
        tracer.clear();
        tracer.reserve(static_cast<std::size_t>(n));  // a grid's rows point into its own data
        for (int i = 0; i < n; ++i) tracer.emplace_back(rows, cols);
    }
    double TracerMass(std::size_t i) {
        double m = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if (zone(r, c) != ND) m += tracer[i](r, c);
        return m;
    }
    double Mass(bool glacier) {
        double m = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                if (zone(r, c) == ND) continue;
                const double g = glacier ? std::min(1.0, std::max(0.0, share(r, c))) : 0.0;
                m += (1 - g) * total(r, c) + (glacier ? g * gTotal(r, c) : 0.0);
            }
        return m;
    }
};

TEST(SlideSetUp, MaxDepositionFromSlope) {
    Grid zone(1, 5, 1), slope(1, 5), out(1, 5);
    zone(1, 5) = ND;
    const double slopes[] = {0, 27.5, 55, 70, 10};
    for (int c = 1; c <= 5; ++c) slope(1, c) = slopes[c - 1];
    ComputeMaxDeposition(out.g(), zone.g(), slope.g(), 1, 5, 55, 2, ND);
    EXPECT_DOUBLE_EQ(out(1, 1), 2);
    EXPECT_DOUBLE_EQ(out(1, 2), 1);
    EXPECT_EQ(out(1, 3), 0);
    EXPECT_EQ(out(1, 4), 0);
    EXPECT_EQ(out(1, 5), ND);
}

TEST(SlideSetUp, ElevationOrderDescendingLaterCellFirstOnTies) {
    Grid zone(2, 3, 1), dem(2, 3);
    const double z[2][3] = {{5, 7, 5}, {9, 5, 1}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) dem(r, c) = z[r - 1][c - 1];
    zone(2, 3) = ND;
    std::vector<int> rows, cols;
    ElevationOrder(zone.g(), dem.g(), 2, 3, ND, rows, cols);
    const std::vector<int> wantRows = {2, 1, 2, 1, 1}, wantCols = {1, 2, 2, 3, 1};
    EXPECT_EQ(rows, wantRows);
    EXPECT_EQ(cols, wantCols);
}

// One row falling to the east, all weight downhill.
Field Chain(double maxDeposition) {
    Field x(1, 5);
    for (int c = 1; c <= 5; ++c) {
        x.dem(1, c) = 100 - c;
        x.f[2](1, c) = 1;
        x.f[0](1, c) = 0.7;  // no northern neighbour: never used
        x.maxDep(1, c) = maxDeposition;
        x.SetStore(1, c, 80, 20);
    }
    return x;
}

TEST(SlidePass, ChainCarriesTheSnowToTheLowestCell) {
    Field x = Chain(0);
    x.Run(false);
    for (int c = 1; c <= 4; ++c) {
        EXPECT_NEAR(x.total(1, c), 90, 1e-12) << c;
        EXPECT_NEAR(x.liquid(1, c), 18, 1e-12) << c;  // liquid share kept
        EXPECT_EQ(x.dep(1, c), 0) << c;
    }
    EXPECT_NEAR(x.total(1, 5), 90 + 50, 1e-12);
    EXPECT_NEAR(x.mobile(1, 5), 50, 1e-12);  // the lowest cell's own input stays with it
    EXPECT_NEAR(x.input(1, 3), 10, 1e-12);
}

TEST(SlidePass, ChainStopsAtEachCellsMaxDeposition) {
    Field x = Chain(3);
    x.Run(false);
    const double want[] = {90, 93, 93, 93, 131};
    const double wantMobile[] = {0, 0, 0, 0, 38};
    for (int c = 1; c <= 5; ++c) {
        EXPECT_NEAR(x.total(1, c), want[c - 1], 1e-12) << c;
        EXPECT_NEAR(x.mobile(1, c), wantMobile[c - 1], 1e-12) << c;
    }
    EXPECT_EQ(x.dep(1, 1), 0);
    EXPECT_DOUBLE_EQ(x.dep(1, 4), 3);
}

// Tracer masses (concentration x snow) go where their snow goes: the donor keeps its concentration on
// less snow, a deposit carries the concentration of the snow that brought it, and snow passed on
// beyond a capacity carries the mix of what moves.
TEST(SlidePass, ChainCarriesTheTracersWithTheSnow) {
    Field x = Chain(3);
    const double conc[5] = {0.1, 0.2, 0.3, 0.4, 0.5};
    x.AddTracers(2);
    for (int c = 1; c <= 5; ++c) {
        x.tracer[0](1, c) = conc[c - 1] * 100;
        x.tracer[1](1, c) = 100;  // the snow itself: it must end where the snow ends
    }
    const double before = x.TracerMass(0);
    x.Run(false);
    EXPECT_NEAR(x.TracerMass(0), before, 1e-12 * before);
    for (int c = 1; c <= 5; ++c) EXPECT_NEAR(x.tracer[1](1, c), x.total(1, c), 1e-12) << c;
    EXPECT_NEAR(x.tracer[0](1, 1) / x.total(1, 1), 0.1, 1e-15);  // the donor's concentration on 90 mm
    // cell 2 keeps 3 mm of cell 1's snow; cell 3 keeps 3 mm of the 17 mm moving on from cell 2 (its
    // own 10 mm at 0.2 and the 7 mm of cell 1 at 0.1 that it could not keep)
    EXPECT_NEAR(x.tracer[0](1, 2) / x.total(1, 2), (90 * 0.2 + 3 * 0.1) / 93, 1e-14);
    const double moving3 = (10 * 0.2 + 7 * 0.1) / 17;
    EXPECT_NEAR(x.tracer[0](1, 3) / x.total(1, 3), (90 * 0.3 + 3 * moving3) / 93, 1e-14);
}

// On random grids a tracer equal to the snow stays equal to it in every cell, and any tracer keeps
// its mass over the basin.
TEST(SlidePass, TracersFollowTheSnowOnRandomDems) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    for (int trial = 0; trial < 4; ++trial) {
        Field x(23, 31);
        x.AddTracers(2);
        for (int r = 1; r <= 23; ++r)
            for (int c = 1; c <= 31; ++c) {
                x.zone(r, c) = u(rng) < 0.05 ? ND : (c < 15 ? 1 : 2);
                x.dem(r, c) = std::floor(3000 - 20 * r - 10 * c + 300 * u(rng)) / (trial % 2 ? 50 : 1);
                x.slope(r, c) = 60 * u(rng);
                for (int n = 0; n < 4; ++n) x.f[n](r, c) = u(rng) < 0.1 ? ND : u(rng);
                x.maxDep(r, c) = u(rng) < 0.3 ? 0 : 20 * u(rng);
                if (u(rng) < 0.2)
                    x.SetStore(r, c, 0, 0);
                else
                    x.SetStore(r, c, 200 * u(rng), 10 * u(rng));
                x.tracer[0](r, c) = x.total(r, c);
                x.tracer[1](r, c) = 5 * u(rng);  // also where there is no snow: it stays there
            }
        const double before = x.TracerMass(1);
        x.Run(false, 30, 0.3);
        EXPECT_NEAR(x.TracerMass(1), before, 1e-12 * before) << trial;
        for (int r = 1; r <= 23; ++r)
            for (int c = 1; c <= 31; ++c)
                if (x.zone(r, c) != ND) {
                    EXPECT_NEAR(x.tracer[0](r, c), x.total(r, c), 1e-9) << r << "," << c;
                }
    }
}

TEST(SlidePass, MassIsConservedOnRandomDems) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (int glacierRun = 0; glacierRun < 2; ++glacierRun) {
        const bool glacier = glacierRun == 1;
        for (int trial = 0; trial < 5; ++trial) {
            Field x(23, 31);
            for (int r = 1; r <= 23; ++r)
                for (int c = 1; c <= 31; ++c) {
                    x.zone(r, c) = u(rng) < 0.05 ? ND : (c < 15 ? 1 : 2);
                    // plateaus give equal elevations
                    x.dem(r, c) = std::floor(3000 - 20 * r - 10 * c + 300 * u(rng)) / (trial % 2 ? 50 : 1);
                    x.slope(r, c) = 60 * u(rng);
                    for (int n = 0; n < 4; ++n) {
                        const double v = u(rng);
                        // nodata and negative fractions among the weights
                        x.f[n](r, c) = v < 0.1 ? ND : (v < 0.2 ? -0.5 : (v < 0.3 ? 0 : u(rng)));
                    }
                    x.maxDep(r, c) = u(rng) < 0.3 ? 0 : 20 * u(rng);
                    if (u(rng) < 0.2)
                        x.SetStore(r, c, 0, 0);
                    else
                        x.SetStore(r, c, 200 * u(rng), 10 * u(rng));
                    const double s = u(rng);
                    x.share(r, c) = s < 0.5 ? 0 : (s < 0.6 ? 1.3 : (s < 0.65 ? ND : u(rng)));
                    x.SetGlacierStore(r, c, 300 * u(rng), 5 * u(rng));
                }
            const double before = x.Mass(glacier);
            x.Run(glacier, 30, 0.3);
            const double after = x.Mass(glacier);
            EXPECT_NEAR(after, before, 1e-9 * before) << "glacier " << glacier << " trial " << trial;
            double moved = 0;
            for (int r = 1; r <= 23; ++r)
                for (int c = 1; c <= 31; ++c)
                    if (x.zone(r, c) != ND) {
                        moved += x.input(r, c);
                        EXPECT_GE(x.dep(r, c), 0);
                        EXPECT_LE(x.dep(r, c), std::max(0.0, x.maxDep(r, c)));
                    } else {
                        EXPECT_EQ(x.input(r, c), ND);
                    }
            EXPECT_GT(moved, 0);
        }
    }
}

TEST(SlidePass, SendersAndReceivers) {
    // centre cell (2,2) high and steep; all four neighbours lower
    auto make = [] {
        Field x(3, 3);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) x.dem(r, c) = 10;
        x.dem(2, 2) = 20;
        for (int n = 0; n < 4; ++n) x.f[n](2, 2) = 1;
        x.SetStore(2, 2, 100, 0);
        return x;
    };
    {  // equal weights to four neighbours; an empty receiver takes all as solid
        Field x = make();
        x.SetStore(1, 2, 8, 2);
        x.Run(false);
        EXPECT_NEAR(x.total(2, 2), 90, 1e-12);
        EXPECT_NEAR(x.total(3, 2), 2.5, 1e-12);
        EXPECT_NEAR(x.solid(3, 2), 2.5, 1e-12);
        EXPECT_NEAR(x.total(1, 2), 12.5, 1e-12);
        EXPECT_NEAR(x.liquid(1, 2), 12.5 * 0.2, 1e-12);  // a non-empty receiver keeps its liquid share
    }
    {  // a flat sender sets nothing in motion
        Field x = make();
        x.slope(2, 2) = 29.9;
        x.Run(false);
        EXPECT_EQ(x.total(2, 2), 100);
        EXPECT_EQ(x.input(2, 2), 0);
    }
    {  // no neighbour of the same zone: the snow set in motion shows as mobile and returns
        Field x = make();
        x.zone(1, 2) = x.zone(2, 1) = x.zone(2, 3) = x.zone(3, 2) = 2;
        x.Run(false);
        EXPECT_NEAR(x.mobile(2, 2), 10, 1e-12);
        EXPECT_NEAR(x.total(2, 2), 100, 1e-12);
    }
    {  // negative fractions move nothing: only the south neighbour receives
        Field x = make();
        x.f[0](2, 2) = -1;
        x.f[1](2, 2) = ND;
        x.f[2](2, 2) = 0;
        x.Run(false);
        EXPECT_NEAR(x.total(3, 2), 10, 1e-12);
        EXPECT_EQ(x.total(1, 2), 0);
    }
    {  // snow pushed up into a cell processed earlier stays with it in the same step
        Field x = make();
        x.dem(2, 2) = 5;
        x.maxDep(1, 2) = 0;
        x.Run(false);
        EXPECT_NEAR(x.mobile(1, 2), 2.5, 1e-12);
        EXPECT_NEAR(x.total(1, 2), 2.5, 1e-12);
    }
    {  // glacier receivers: g = 1 takes into its glacier store only, 0 < g < 1 into both
        Field x = make();
        x.share(1, 2) = 1;
        x.share(3, 2) = 0.5;
        x.SetStore(1, 2, 7, 0);
        x.Run(true);
        EXPECT_EQ(x.total(1, 2), 7);
        EXPECT_NEAR(x.gTotal(1, 2), 2.5, 1e-12);
        EXPECT_NEAR(x.total(3, 2), 2.5, 1e-12);
        EXPECT_NEAR(x.gTotal(3, 2), 2.5, 1e-12);
    }
    {  // a partly glacierized sender moves both parts by their area
        Field x = make();
        x.share(2, 2) = 0.25;
        x.SetGlacierStore(2, 2, 40, 0);
        x.Run(true);
        EXPECT_NEAR(x.input(2, 2), 100 * 0.1 * 0.75 + 40 * 0.1 * 0.25, 1e-12);
        EXPECT_NEAR(x.gTotal(2, 2), 36, 1e-12);
    }
}

// Zones slid by several threads give the bytes of one thread's pass over all cells in elevation
// order: zones in irregular patches that touch each other, snow pushed across their borders (where
// it must stay), chains of deposition inside them, glacier stores, equal elevations.
TEST(SlidePass, ZonesSideBySideGiveTheOneThreadResult) {
    auto make = [](Field& x) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(0, 1);
        for (int r = 1; r <= x.rows; ++r)
            for (int c = 1; c <= x.cols; ++c) {
                const int patch = (r / 7 + (c + r / 3) / 9) % 5;
                x.zone(r, c) = u(rng) < 0.03 ? ND : (patch == 4 ? 17.5 : 1 + patch);
                x.dem(r, c) = std::floor(2000 - 15 * r - 5 * c + 200 * u(rng)) / 10;
                x.slope(r, c) = 60 * u(rng);
                for (int n = 0; n < 4; ++n) x.f[n](r, c) = u(rng) < 0.1 ? ND : u(rng);
                x.maxDep(r, c) = u(rng) < 0.3 ? 0 : 30 * u(rng);
                x.SetStore(r, c, 150 * u(rng), 10 * u(rng));
                const double s = u(rng);
                x.share(r, c) = s < 0.6 ? 0 : (s < 0.7 ? 1 : u(rng));
                x.SetGlacierStore(r, c, 200 * u(rng), 5 * u(rng));
            }
        x.AddTracers(2);
        for (int r = 1; r <= x.rows; ++r)
            for (int c = 1; c <= x.cols; ++c) {
                x.tracer[0](r, c) = 3 * u(rng);
                x.tracer[1](r, c) = x.total(r, c) * u(rng);
            }
    };
    auto bytes = [](Field& x) {
        std::vector<double> all;
        for (Grid* g : {&x.total, &x.solid, &x.liquid, &x.gTotal, &x.gSolid, &x.gLiquid, &x.input, &x.mobile, &x.dep,
                        &x.tracer[0], &x.tracer[1]})
            all.insert(all.end(), g->data.begin(), g->data.end());
        return all;
    };
    for (const bool glacier : {false, true}) {
        std::vector<double> result[2];
        for (const int threads : {1, 4}) {
            omp_set_num_threads(threads);
            teval::ScopedFullTeams fullTeams;  // a grid this small gets no team of its own
            Field x(60, 70);
            make(x);
            x.Run(glacier, 30, 0.4);
            result[threads > 1] = bytes(x);
            double mobile = 0;
            for (int r = 1; r <= x.rows; ++r)
                for (int c = 1; c <= x.cols; ++c)
                    if (x.zone(r, c) != ND) mobile += x.mobile(r, c);
            EXPECT_GT(mobile, 0);  // arrivals beyond a capacity or at a zone's border stay mobile
        }
        omp_set_num_threads(2);
        ASSERT_EQ(result[0].size(), result[1].size());
        EXPECT_EQ(std::memcmp(result[0].data(), result[1].data(), result[0].size() * sizeof(double)), 0)
            << "glacier " << glacier;
    }
}

}  // namespace
