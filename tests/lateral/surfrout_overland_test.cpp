// Overland flow of method 6 against the kinematic wave on a plane, and its water balance: every
// inner step hands the water that left the surface to the river cells.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/lateral/surfrout_basin.h"

using namespace surfroutbasin;

namespace {

// One row of 20 land cells of 10 m falling 0.1 m per cell towards a river cell at its eastern end.
struct Plane : Basin {
    Plane() : Basin(1, 21, 10, 1, 10) {
        for (int c = 1; c <= 21; ++c) At("[elevation_model]", 1, c) = 0.1 * (21 - c);
        River(1, 21);
    }
};

}  // namespace

TEST(SurfaceRoutingOverland, PlaneFollowsTheKinematicWave) {
    Plane p;
    InDirectory here(p.dir.path());
    auto m = p.MakeOk();
    ASSERT_TRUE(m);
    std::vector<double> tau(2001, 0.0);
    m->SetKelsqd(tau);
    m->SetKelsqi(tau);
    const double L = 60, cs = 10, K = 10, Lp = 200;
    const double i = 50.0 / 1000 / 3600;  // rain excess 50 mm/h in m/s
    const double alpha = K / cs;          // q = alpha h^2 per metre width
    const double te = std::sqrt(Lp * cs / (K * i));
    EXPECT_NEAR(te, 3795, 1);
    const double qe = i * Lp;
    auto analytic = [&](double t0, double t1) {  // the rising hydrograph integrated over [t0, t1]
        return alpha * i * i * (t1 * t1 * t1 - t0 * t0 * t0) / 3;
    };
    const int k05 = static_cast<int>(0.5 * te / L), k075 = static_cast<int>(0.75 * te / L);
    const int steps = static_cast<int>(2 * te / L) + 2;
    double rain = 0, river = 0;
    for (int k = 0; k < steps; ++k) {
        p.Soil(i * L * 1000);
        rain += 20 * i * L * cs * cs;
        m->StartStep(0, 0, 1, 1, 2020);
        m->Substep(0, 0, 1, 1, 2020);
        const double volume = p.RiverWater();
        river += volume;
        m->FinishStep(0, 0, 1, 1, 2020);
        const double perWidth = volume / cs;  // m2 over the sub-step
        const double t0 = k * L, t1 = t0 + L;
        if (k == k05 || k == k075) {
            // the scheme runs a little ahead of the rising limb (rain arrives at a sub-step's start)
            const double want = analytic(t0, t1);
            EXPECT_GT(perWidth / want - 1, 0) << "sub-step " << k;
            EXPECT_LT(perWidth / want - 1, 0.1) << "sub-step " << k << " from " << t0 << " s";
        }
        if (t0 >= 1.25 * te) {
            EXPECT_NEAR(perWidth / (qe * L), 1, 0.01) << "sub-step " << k;
        }
        if (t0 >= 2 * te) {
            EXPECT_NEAR(perWidth / (qe * L), 1, 1e-5) << "sub-step " << k;
        }
        // inner steps of 10, 30 and 20 s once the flow is slow enough for the longest
        double covered = 0;
        for (const auto& rec : m->LastInnerSteps()) covered += rec.length;
        EXPECT_DOUBLE_EQ(covered, L);
    }
    // the rain is on the surface or has reached the river
    EXPECT_NEAR((p.SurfaceWater() + river) / rain, 1, 1e-9);
}
