// Explicit overland flow (methods 1 to 5) over whole sub-steps: the kinematic wave on a plane, the
// water balance of every inner step on an uneven surface, and the same bits for any thread count.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>

#include "tests/lateral/surfrout_basin.h"

using namespace surfroutbasin;

namespace {

// rows x 20 land cells of 10 m falling 0.1 m per cell to the east, a river column at the lower end.
struct Plane : Basin {
    // Column 1 lies at 2 m and the river column 21 at 0, so the slope is 0.1 m over 10 m, or 0.01,
    // and the flow path over land is 20 cells or 200 m.
    explicit Plane(int rows = 5) : Basin(rows, 21, 10, 1, 10) {
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= 21; ++c) At("[elevation_model]", r, c) = 0.1 * (21 - c);
            River(r, 21);
        }
    }
};

// A surface tilted to the south-east with a hollow and a ridge across it, a river along its eastern
// edge, two subbasins.
struct Uneven : Basin {
    Uneven() : Basin(9, 12, 10, 2, 10) {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                // Up to 0.3 m deep at (4, 4), which makes a real pit against the general slope:
                // the floor lies at 0.2 m, its eastern neighbour at about 0.24 m.
                const double hollow = -0.3 * std::exp(-((r - 4) * (r - 4) + (c - 4) * (c - 4)) / 3.0);
                // Only rows 3 to 7 carry the ridge, so water can pass round both its ends. In
                // those rows its crest in column 8 stands about 0.07 m above column 7.
                const double ridge = 0.25 * std::exp(-(c - 8) * (c - 8) / 1.5) * (r > 2 && r < 8 ? 1 : 0);
                At("[elevation_model]", r, c) = 0.05 * (cols - c) + 0.02 * (rows - r) + hollow + ridge;
                At("zones", r, c) = r <= 4 ? 1 : 2;
            }
        for (int r = 1; r <= rows; ++r) River(r, cols);
        // A cell without data at the lower left corner. It must follow the loops above, which give
        // each cell a zone; the sums and checks of the tests skip it.
        At("zones", 9, 1) = -9999;
    }
};


}  // namespace

TEST(SurfaceRoutingExplicit, PlaneFollowsTheKinematicWave) {
    // K = 10 and S0 = 0.01 give alpha = K sqrt(S0) = 1 and m = 5/3 per metre width
    Plane p;
    InDirectory here(p.dir.path());
    p.landuseTable[1] = SurfaceLanduse(1, "SR_cultivation = other; SR_K_ST = 10;");
    auto m = p.MakeOk(ExplicitSection(2));
    ASSERT_TRUE(m);
    std::vector<double> none(2001, 0.0);
    m->SetKelsqd(none);
    m->SetKelsqi(none);
    const double L = 60, alpha = 1, Lp = 200, width = 5 * 10;
    const double i = 50.0 / 1000 / 3600;  // rain excess 50 mm/h in m/s
    // At te the whole plane contributes: alpha (i te)^(5/3) = i Lp, solved for te. The exponent
    // 0.6 is 1/m.
    const double te = std::pow(Lp / (alpha * std::pow(i, 2.0 / 3)), 0.6);
    EXPECT_NEAR(te, 2106, 1);
    const double qe = i * Lp;
    // the rising hydrograph q = alpha (i t)^(5/3) integrated over [t0, t1]
    auto rising = [&](double t0, double t1) {
        // The antiderivative of t^(5/3) is 3/8 t^(8/3). It holds only up to te, after which the
        // outflow stays at qe.
        return alpha * std::pow(i, 5.0 / 3) * (std::pow(t1, 8.0 / 3) - std::pow(t0, 8.0 / 3)) * 3 / 8;
    };
    // te / L is about 35.1, which picks sub-steps 17 and 26. The later one ends at 1620 s, still
    // before te, so the rising formula applies to both.
    const int k05 = static_cast<int>(0.5 * te / L), k075 = static_cast<int>(0.75 * te / L);
    // 105 + 3 = 108 sub-steps, so that the last two begin after 3 te and reach the tightest check
    // below.
    const int steps = static_cast<int>(3 * te / L) + 3;
    double rain = 0, river = 0;
    for (int k = 0; k < steps; ++k) {
        p.Soil(i * L * 1000);
        // 100 land cells of 100 m2 each; Soil takes the same depth in mm. One sub-step brings
        // about 8.33 m3.
        rain += 100 * i * L * 100;
        m->StartStep(0, 0, 1, 1, 2020);
        m->Substep(0, 0, 1, 1, 2020);
        const double volume = p.RiverWater();
        river += volume;
        m->FinishStep(0, 0, 1, 1, 2020);
        const double perWidth = volume / width;  // m2 in the sub-step
        const double t0 = k * L, t1 = t0 + L;
        if (k == k05 || k == k075) {
            // a little ahead of the rising limb: the rain arrives at a sub-step's start
            const double ratio = perWidth / rising(t0, t1);
            EXPECT_GT(ratio, 1) << "sub-step " << k;
            EXPECT_LT(ratio, 1.08) << "sub-step " << k << " from " << t0 << " s";
        }
        // In equilibrium a sub-step yields what rains on the plane, qe L = 0.167 m2 per metre
        // width. The approach is gradual, so the tolerance narrows from 0.5 % here to 1e-6 after 3
        // te.
        if (t0 >= 1.5 * te) {
            EXPECT_NEAR(perWidth / (qe * L), 1, 0.005) << "sub-step " << k;
        }
        if (t0 >= 3 * te) {
            EXPECT_NEAR(perWidth / (qe * L), 1, 1e-6) << "sub-step " << k;
        }
        // the inner steps cover the sub-step: 10 s first, then the stable length
        double covered = 0;
        for (const auto& rec : m->LastInnerSteps()) covered += rec.length;
        EXPECT_DOUBLE_EQ(covered, L);
        EXPECT_EQ(m->LastInnerSteps()[0].length, 10);
    }
    EXPECT_NEAR((p.SurfaceWater() + river) / rain, 1, 1e-12);
    m->Finalize(false);
}

TEST(SurfaceRoutingExplicit, EveryInnerStepKeepsTheWater) {
    for (int method = 1; method <= 5; ++method) {
        SCOPED_TRACE("method " + std::to_string(method));
        // A new basin for each method, so no water or land use carries over from the one before.
        Uneven u;
        InDirectory here(u.dir.path());
        // residues, stems and bare land side by side
        u.landuseTable = {LanduseTableEntry(), SurfaceLanduse(1, "SR_cultivation = conserving; SR_ResidCovrg = .3 .3;"),
                          SurfaceLanduse(2, "SR_cultivation = nonconserving; SR_K_ST = 15; SR_StemDiameter = .004 .004;"),
                          SurfaceLanduse(3, "SR_cultivation = other; SR_K_ST = 25;")};
        // Codes 1 to 3 in diagonal stripes: cells that share a side always differ in land use, and
        // water crosses between the roughness laws at each such border.
        for (int r = 1; r <= u.rows; ++r)
            for (int c = 1; c <= u.cols; ++c) u.At("landuse1", r, c) = 1 + (r + c) % 3;
        Section s = ExplicitSection(method);
        s.maxStep = "20";
        s.minStep = "5";
        u.subSteps = 1;
        auto m = u.MakeOk(s);
        ASSERT_TRUE(m);
        // a deep pulse first, so that outflows are limited and discharges of deeper states reused
        for (int r = 2; r <= 4; ++r)
            for (int c = 2; c <= 4; ++c) u.At("SurfStorSiltingUp", r, c) = 150;
        // Counts cells whose layer 0 of the weights reads 8 after a sub-step, summed over the
        // eight sub-steps; one such cell is enough for the check at the end.
        int reused = 0;
        for (int k = 0; k < 8; ++k) {
            // Five sub-steps with new water, then three in which only the stored water drains.
            u.Soil(k < 5 ? 4.0 : 0.0);
            // After Soil, directflow holds the new water together with what lay on the surface, so
            // its sum is the whole water of the sub-step. Adding SurfStorSiltingUp would count the
            // pulse twice.
            double input = 0;
            for (int r = 1; r <= u.rows; ++r)
                for (int c = 1; c <= u.cols; ++c)
                    if (u.At("zones", r, c) != -9999) input += u.At("directflow", r, c) / 1000 * 100;
            m->StartStep(0, 0, 1, 1, 2020);
            m->Substep(0, 0, 1, 1, 2020);
            const auto& steps = m->LastInnerSteps();
            // Fatal, because the records are indexed next; three or more also give the comparison
            // of neighbouring records something to work on.
            ASSERT_GT(steps.size(), 2u);
            EXPECT_NEAR(steps[0].before / input, 1, 1e-12);
            double given = 0;
            for (std::size_t j = 0; j < steps.size(); ++j) {
                const auto& rec = steps[j];
                // Within a record, what the surface loses is what the river gets. The error is
                // taken relative to the whole input, so a step that moves little water cannot
                // inflate it.
                EXPECT_NEAR((rec.before - rec.after - rec.river) / input, 0, 1e-12) << "inner step " << j;
                if (j > 0) {
                    // Between two records no water may appear or vanish: one starts with what the
                    // last one left.
                    EXPECT_NEAR((steps[j - 1].after - rec.before) / input, 0, 1e-12) << "inner step " << j;
                }
                given += rec.river;
            }
            EXPECT_NEAR((u.SurfaceWater() + u.RiverWater() - input) / input, 0, 1e-12);
            // The river cells hold the sum of what the inner steps gave, so no step's share is
            // overwritten by a later one.
            EXPECT_NEAR((u.RiverWater() - given) / input, 0, 1e-12);
            for (int r = 1; r <= u.rows; ++r)
                for (int c = 1; c <= u.cols; ++c)
                    if (u.At("zones", r, c) != -9999) {
                        // The limit on the outflow must keep a cell from giving more than it
                        // holds, even under the deep pulse.
                        EXPECT_GE(u.At("SurfStorSiltingUp", r, c), 0) << r << "," << c;
                        reused += u.Stack("SurfaceRoutingWeights")[r][c][0] == 8;
                    }
            m->FinishStep(0, 0, 1, 1, 2020);
        }
        if (method != 5) {
            EXPECT_GT(reused, 0);
        }
        EXPECT_GT(u.RiverWater() + u.SurfaceWater(), 0);
        m->Finalize(false);
    }
}

TEST(SurfaceRoutingExplicit, ThreadsGiveTheSameBits) {
    // Runs four sub-steps on a fresh basin and returns the state after each as one flat vector: 3
    // grids and 3 stacks of 10 layers over 108 cells plus 2 values make 3566 numbers a sub-step.
    auto run = [](int method, int threads) {
        teval::ScopedFullTeams full;
        // The thread count is global to the process, so it is put back before returning; otherwise
        // later tests would run with this one's.
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        Uneven u;
        InDirectory here(u.dir.path());
        u.landuseTable[1] = SurfaceLanduse(1, "SR_cultivation = nonconserving; SR_StemDiameter = .004 .004;");
        u.Tracers(1);
        auto m = u.MakeOk(ExplicitSection(method));
        std::vector<double> out;
        for (int k = 0; k < 4; ++k) {
            u.Soil(3.0);
            // Concentrations differ by row, 1.1 to 1.9, so that a changed order of mixing can show
            // in the last bits. A uniform value would hide it.
            for (int r = 1; r <= u.rows; ++r)
                for (int c = 1; c <= u.cols; ++c) u.At("_CONC_QD_1_", r, c) = 1 + 0.1 * r;
            m->StartStep(0, 0, 1, 1, 2020);
            m->Substep(0, 0, 1, 1, 2020);
            m->FinishStep(0, 0, 1, 1, 2020);
            for (const char* g : {"SurfStorSiltingUp", "directflow", "_CONC_QD_1_"})
                for (int r = 1; r <= u.rows; ++r)
                    for (int c = 1; c <= u.cols; ++c) out.push_back(u.Grid(g)[r][c]);
            for (const char* g : {"SurfaceRoutingFluxes", "SurfaceRoutingVelocity", "SurfaceRoutingWeights"})
                for (int r = 1; r <= u.rows; ++r)
                    for (int c = 1; c <= u.cols; ++c)
                        for (int l = 0; l <= 9; ++l) out.push_back(u.Stack(g)[r][c][l]);
            out.push_back(m->GetQg()[0][1]);
            out.push_back(m->GetQg()[1][2]);
        }
        m->Finalize(false);
        omp_set_num_threads(saved);
        return out;
    };
    for (int method : {1, 3, 5}) {
        SCOPED_TRACE("method " + std::to_string(method));
        const std::vector<double> one = run(method, 1), four = run(method, 4);
        // Fatal, since memcmp reads the length of the first vector from both.
        ASSERT_EQ(one.size(), four.size());
        // Compares bytes, not values: 0.0 and -0.0 count as different, and no rounding tolerance
        // applies.
        EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0);
    }
}

TEST(SurfaceRoutingExplicit, ACellThatLosesItsLandUseEndsTheRun) {
    // the land-use grids may change during the run; a cell without any has no roughness
    Uneven u;
    InDirectory here(u.dir.path());
    auto m = u.MakeOk(ExplicitSection(1));
    ASSERT_TRUE(m);
    // Taken away only after the set-up has succeeded, so the sub-step itself has to notice. Of the
    // two cells, the message must name (5, 6), the first in row order, whichever thread meets its
    // cell first.
    u.At("landuse1", 5, 6) = -9999;
    u.At("landuse1", 7, 2) = -9999;
    u.Soil(2.0);
    m->StartStep(0, 0, 1, 1, 2020);
    // Stays 0 if nothing is thrown, which fails the check on the code.
    int code = 0;
    try {
        m->Substep(0, 0, 1, 1, 2020);
    } catch (const ModelError& e) {
        code = e.code();
    }
    EXPECT_EQ(code, 10);
    EXPECT_NE(u.Console().find("no land use for surface routing at row 5, column 6"), std::string::npos)
        << u.Console();
    m->Finalize(false);
}

TEST(SurfaceRoutingExplicit, TracersKeepTheirLoad) {
    // water of one concentration everywhere keeps it wherever it flows, and the load reaches the river
    for (int method : {1, 5}) {
        SCOPED_TRACE("method " + std::to_string(method));
        Uneven u;
        InDirectory here(u.dir.path());
        u.Tracers(1);
        auto m = u.MakeOk(ExplicitSection(method));
        ASSERT_TRUE(m);
        for (int k = 0; k < 3; ++k) {
            u.Soil(5.0);
            // Set anew before each sub-step, so the new water matches the stored water and mixing
            // them can only give 2.5 again.
            for (int r = 1; r <= u.rows; ++r)
                for (int c = 1; c <= u.cols; ++c) u.At("_CONC_QD_1_", r, c) = 2.5;
            m->StartStep(0, 0, 1, 1, 2020);
            m->Substep(0, 0, 1, 1, 2020);
            double** stored = u.Grid("concstor_tracer_1_SiltingUpModel");
            for (int r = 1; r <= u.rows; ++r)
                for (int c = 1; c <= u.cols; ++c) {
                    if (u.At("zones", r, c) == -9999) continue;
                    // River cells carry their concentration with directflow, land cells with the
                    // surface storage. Dry cells are passed over, as there is no water to have
                    // one.
                    if (u.At("river_depth", r, c) > 0) {
                        if (u.At("directflow", r, c) > 0) {
                            EXPECT_NEAR(u.At("_CONC_QD_1_", r, c), 2.5, 1e-12) << r << "," << c;
                        }
                    } else if (u.At("SurfStorSiltingUp", r, c) > 0) {
                        EXPECT_NEAR(stored[r][c], 2.5, 1e-12) << r << "," << c;
                    }
                }
            // Shows that water did arrive, so the river cells' check above was not skipped
            // throughout.
            EXPECT_GT(u.RiverWater(), 0);
            m->FinishStep(0, 0, 1, 1, 2020);
        }
        m->Finalize(false);
    }
}
